// How listen --print shows a payload.
#include "cli/printable_line.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace trelvik::cli {
namespace {

// Runs PrintableLine over a table of byte strings and compares each result with the exact text
// expected: UTF-8 text passes through, while line ends, control characters and bytes that are not
// UTF-8 come back as visible escapes.
struct LineCase {
  const char* name;
  std::string bytes;
  std::string line;

  friend void PrintTo(const LineCase& row, std::ostream* out) { *out << row.name; }
};

class Printable : public ::testing::TestWithParam<LineCase> {};

TEST_P(Printable, IsOneReadableLine) {
  EXPECT_EQ(PrintableLine(GetParam().bytes), GetParam().line);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, Printable,
    ::testing::Values(LineCase{"utf8_kept", "{\"a\":\"南京\"}", "{\"a\":\"南京\"}"},
                      LineCase{"line_ends", "a\r\nb\n", "a\\r\\nb\\n"},
                      LineCase{"controls", std::string("a\0b\x1b\x7f", 5), "a\\x00b\\x1b\\x7f"},
                      LineCase{"not_utf8", "\xB9\xFD ok", "\\xb9\\xfd ok"},
                      // CSI and OSC in UTF-8; the characters beside them stay.
                      LineCase{"c1_controls",
                               "a\xC2\x80\xC2\x9B[2J\xC2\x9D"
                               "0;x\xC2\xA0\xC3\xBF",
                               "a\\u0080\\u009b[2J\\u009d0;x\xC2\xA0\xC3\xBF"},
                      LineCase{"c1_byte_not_utf8", "\x9B[2J", "\\x9b[2J"},
                      // ESC and the four characters \x1b read differently.
                      LineCase{"escape_byte", "\x1b[2J", "\\x1b[2J"},
                      LineCase{"escape_as_text", "\\x1b[2J", "\\\\x1b[2J"},
                      LineCase{"backslashes", "C:\\dir\\", "C:\\\\dir\\\\"},
                      // Bidirectional controls would reorder what the terminal shows.
                      LineCase{"bidi_override", "a\u202Eevil\u202C.txt", "a\\u202eevil\\u202c.txt"},
                      LineCase{"bidi_isolates", "\u2066x\u2069\u2067\u2068",
                               "\\u2066x\\u2069\\u2067\\u2068"},
                      LineCase{"bidi_marks", "\u200E\u200F\u061C", "\\u200e\\u200f\\u061c"},
                      LineCase{"line_separators", "a\u2028b\u2029", "a\\u2028b\\u2029"},
                      // A bad byte leaves the text around it readable.
                      LineCase{"one_bad_byte_in_text", "南\xff京", "南\\xff京"},
                      LineCase{"cut_sequence_at_end", "a\xe5\x8f", "a\\xe5\\x8f"}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace trelvik::cli
