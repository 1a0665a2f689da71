// Whether a text is JSON by the letter of RFC 8259, in UTF-8, without building a document.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace trelvik {

// The length of the well-formed UTF-8 sequence that starts at bytes[0] (a byte of 0x80 or
// above), or 0 when there is none: no overlong forms, UTF-16 surrogates or code points past
// U+10FFFF.
std::size_t Utf8SequenceLength(const unsigned char* bytes, std::size_t available);
// Every byte of it in well-formed UTF-8 sequences, by the same rules.
bool IsValidUtf8(std::string_view bytes);

struct JsonCheck {
  bool ok = false;
  bool object = false;     // the value is an object
  std::size_t offset = 0;  // where the first fault is (when not ok)
  const char* fault = "";  // what it is: "a raw control byte in a string", ...

  // "at byte 5: a digit was expected".
  [[nodiscard]] std::string Describe() const;
};

// One value with optional white space around it and nothing else: no byte order mark, no
// comments, no trailing commas, no leading zeros, no bytes after the value (a zero byte
// included); strings in UTF-8 (no overlong forms, surrogates or code points past U+10FFFF)
// without raw control bytes. Numbers of any size are JSON (1e400 too). Nesting deeper than
// kMaxJsonDepth is refused, as the grammar's RFC allows, so that a hostile text costs no more
// than a few thousand steps.
inline constexpr std::size_t kMaxJsonDepth = 1024;

class JsonValidator {
 public:
  JsonCheck Check(std::string_view text);

 private:
  // Per open container: true for an object.
  std::array<bool, kMaxJsonDepth> open_{};
  std::size_t depth_ = 0;
};

}  // namespace trelvik
