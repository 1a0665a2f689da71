// Conversion between UTF-16 and the process's narrow code set.
#pragma once

#include <string>
#include <string_view>

namespace trelvik::platform {

// The code set a single send converts its text to: on Windows the thread's ANSI code page,
// elsewhere the code set of the process locale (set with setlocale(LC_ALL, "") by the front
// end). The bare C/POSIX locale counts as UTF-8.
std::string AnsiCodeSet();

// Characters the code set cannot represent become its default character ('?'). Returns false,
// leaving out untouched, when the code set is unknown or the text cannot be converted.
bool WideToCodeSet(std::u16string_view text, const std::string& codeSet, std::string& out);
// Bytes that are not valid in the code set make the conversion fail (out untouched).
bool CodeSetToWide(std::string_view bytes, const std::string& codeSet, std::u16string& out);

}  // namespace trelvik::platform
