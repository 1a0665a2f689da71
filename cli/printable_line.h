// A payload shown on a terminal: one line, with nothing a terminal would obey or reorder, from
// which the payload's bytes can be told back.
#pragma once

#include <string>
#include <string_view>

namespace trelvik::cli {

// The bytes as one line of UTF-8. Printable ASCII and valid UTF-8 stay as they are, so text
// reads as text; a backslash is shown doubled (\\), so that what follows one is always an
// escape: \n and \r for line ends, \xHH for the other C0 controls, DEL and every byte that is not
// part of valid UTF-8, \uHHHH for the characters a terminal obeys or that reorder or break the
// line: the C1 controls (U+0080 to U+009F), the bidirectional controls (U+061C, U+200E, U+200F,
// U+202A to U+202E, U+2066 to U+2069) and the line and paragraph separators (U+2028, U+2029).
// Reading the escapes back gives the bytes: two payloads never show as the same line.
std::string PrintableLine(std::string_view bytes);

}  // namespace trelvik::cli
