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

// The length 5 in the controls row keeps the embedded NUL; without it the string would end after
// "a". The c1_controls literal is split so that \x9D does not take the following 0 as a third hex
// digit.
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
                      LineCase{"c1_byte_not_utf8", "\x9B[2J", "\\x9b[2J"}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace trelvik::cli
