// The strict JSON check that send and the receiver use.
#include "util/json_check.h"

#include <gtest/gtest.h>

#include <string>

namespace trelvik {
namespace {

// The place name is raw UTF-8 here, so the row passes only while source and execution character
// sets are both UTF-8.
const std::string kObject = R"({"user_name":"user1","cli_location":"南京"})";

struct JsonCase {
  // Becomes the test's suffix, so it must be unique and hold only letters, digits and underscores.
  const char* name;
  // A std::string, not a C string, so that zero_then_junk can carry its zero byte: 7 bytes of
  // JSON, the zero and 4 more make 12.
  std::string text;
  bool json;
  // Compared only when json is true; rejected rows put false here whatever their first byte is.
  bool object;
};

// The plain TEST below shares this name without clashing, because the parameterized runs are
// registered under the Texts/ prefix.
class StrictJson : public ::testing::TestWithParam<JsonCase> {};

TEST_P(StrictJson, JudgesByTheGrammar) {
  JsonValidator validator;
  // Twice through one validator: what the first text leaves behind must not matter.
  for (int round = 0; round < 2; ++round) {
    // The unclosed row, "[[[]]", returns with depth_ still at 1, so its second round relies on
    // Check resetting the depth.
    const JsonCheck check = validator.Check(GetParam().text);
    EXPECT_EQ(check.ok, GetParam().json) << check.Describe();
    if (check.ok) {
      EXPECT_EQ(check.object, GetParam().object);
    } else {
      // Equality is allowed because a fault may lie at the very end: the empty text fails at
      // offset 0 with size 0.
      EXPECT_LE(check.offset, GetParam().text.size());
    }
  }
}

// The innermost pair is empty and Check closes it without storing it, yet it still counts against
// the limit: for 1025 levels, 1024 are stored and the last '[' is refused.
std::string Nested(std::size_t depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

// Rejected rows pin the verdict, not the reason. For example, deep_objects stops at byte 6, where
// a name is missing, long before the depth limit.
INSTANTIATE_TEST_SUITE_P(
    Texts, StrictJson,
    ::testing::Values(
        JsonCase{"record", kObject, true, true},
        JsonCase{"every_kind",
                 R"( {"a":[1,-0,2.5e3,1E-2,0.5,true,false,null,"\"\\\/\b\f\n\r\t\u00e9"],"b":{}} )",
                 true, true},
        JsonCase{"huge_exponent", R"({"a":1e400})", true, true},
        JsonCase{"lone_surrogate_escape", R"(["\udead"])", true, false},
        JsonCase{"scalar", "3", true, false},
        JsonCase{"deepest", Nested(kMaxJsonDepth), true, false},
        JsonCase{"deeper_than_the_limit", Nested(kMaxJsonDepth + 1), false, false},
        JsonCase{"deep_objects", R"({"a":)" + std::string(2000, '{') + "}", false, false},
        JsonCase{"minus_alone", R"({"a":-})", false, false},
        JsonCase{"leading_zero", R"({"a":01})", false, false},
        JsonCase{"point_without_digits", R"({"a":1.})", false, false},
        JsonCase{"exponent_without_digits", R"({"a":1e+})", false, false},
        JsonCase{"plus_sign", R"({"a":+1})", false, false},
        JsonCase{"raw_tab_in_string", "{\"a\":\"x\ty\"}", false, false},
        JsonCase{"raw_line_feed_in_string", "{\"a\":\"x\ny\"}", false, false},
        JsonCase{"byte_order_mark", "\xEF\xBB\xBF{\"a\":1}", false, false},
        JsonCase{"zero_then_junk", std::string("{\"a\":1}\0junk", 12), false, false},
        JsonCase{"two_values", "{}{}", false, false},
        JsonCase{"trailing_comma", R"({"a":1,})", false, false},
        JsonCase{"single_quotes", "{'a':1}", false, false},
        JsonCase{"bad_escape", R"(["\x41"])", false, false},
        JsonCase{"short_unicode_escape", R"(["\u12"])", false, false},
        JsonCase{"not_utf8", "[\"\xB9\xFD\"]", false, false},
        JsonCase{"overlong_utf8", "[\"\xC0\xAF\"]", false, false},
        JsonCase{"utf8_surrogate", "[\"\xED\xA0\x80\"]", false, false},
        JsonCase{"cut_utf8", "[\"\xE5\x8D\"]", false, false},
        // The lowest and highest second byte of each lead; the rows below step past them.
        JsonCase{"utf8_range_edges",
                 "[\"\xC2\x80\xDF\xBF\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80"
                 "\xF0\x90\x80\x80\xF4\x8F\xBF\xBF\"]",
                 true, false},
        JsonCase{"overlong_three_bytes", "[\"\xE0\x9F\xBF\"]", false, false},
        JsonCase{"overlong_four_bytes", "[\"\xF0\x8F\xBF\xBF\"]", false, false},
        JsonCase{"past_u10ffff", "[\"\xF4\x90\x80\x80\"]", false, false},
        JsonCase{"lead_past_f4", "[\"\xF5\x80\x80\x80\"]", false, false},
        JsonCase{"continuation_missing", "[\"\xE5\x8D\x41\"]", false, false},
        JsonCase{"delete_in_string", "[\"\x7F\"]", true, false},
        JsonCase{"bare_word", "[nul]", false, false},
        JsonCase{"unclosed", Nested(3).substr(0, 5), false, false},
        JsonCase{"mismatched", "[}", false, false}, JsonCase{"empty", "", false, false},
        JsonCase{"white_space_only", " \r\n", false, false},
        JsonCase{"form_feed_around", "\f{}", false, false}),
    [](const auto& row) { return std::string(row.param.name); });

// Strings are scanned many bytes at a time: whatever the place of a byte that needs a closer
// look, it is found there.
TEST(StrictJson, FindsAByteAnywhereInALongString) {
  JsonValidator validator;
  // With SSE2 on a little-endian machine, places 0 to 31 fall into the two 16-byte blocks and 32
  // to 39 into the 8-byte word after them.
  for (std::size_t at = 0; at < 40; ++at) {
    const std::string before = "[\"" + std::string(at, 'a');
    // At least one 'b' always follows, and it is no continuation byte, so a lone \xC3 fails at its
    // lead.
    const std::string after = std::string(40 - at, 'b') + "\"]";
    struct Byte {
      std::string bytes;
      bool json;
    };
    // \x1F is the highest control byte, \x80 a continuation without a lead. The two accepted
    // entries check that the scan resumes properly after a character or escape.
    for (const Byte& byte :
         {Byte{"\x1F", false}, Byte{"\xFF", false}, Byte{"\xC3", false}, Byte{"\x80", false},
          Byte{"\xC3\xA9", true}, Byte{"\\n", true}, Byte{"\\q", false}, Byte{"\"", false}}) {
      const std::string text = before + byte.bytes + after;
      const JsonCheck check = validator.Check(text);
      EXPECT_EQ(check.ok, byte.json) << at << ": " << ::testing::PrintToString(text);
      if (byte.json) continue;
      // After a quote, "b" is no ',' or ']'; after a backslash, "q" is no escape.
      const bool next = byte.bytes[0] == '"' || byte.bytes[0] == '\\';
      // With at = 3, before holds 5 bytes: \x1F is reported at 5, but a quote or \q at 6.
      EXPECT_EQ(check.offset, before.size() + (next ? 1 : 0))
          << at << ": " << ::testing::PrintToString(text);
    }
  }
}

}  // namespace
}  // namespace trelvik
