// UTF-8 one sequence at a time, for writers that show the bytes of invalid text in a form of
// their own (JSON lines, printed payloads).
#pragma once

#include <cstddef>
#include <string_view>

namespace trelvik {

// The length of the valid UTF-8 sequence that starts at bytes[at] (RFC 3629: the shortest form,
// no surrogates, at most U+10FFFF), or 0 when the byte there starts none.
std::size_t Utf8SequenceAt(std::string_view bytes, std::size_t at);

}  // namespace trelvik
