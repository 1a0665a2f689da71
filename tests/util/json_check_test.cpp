// The strict JSON check that send and the receiver use.
#include "util/json_check.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "tests/util/json_check_reference.h"

namespace trelvik {
namespace {

const std::string kObject = R"({"user_name":"user1","cli_location":"南京"})";

struct JsonCase {
  const char* name;
  std::string text;
  bool json;
  bool object;
};

class StrictJson : public ::testing::TestWithParam<JsonCase> {};

TEST_P(StrictJson, JudgesByTheGrammar) {
  JsonValidator validator;
  // Twice through one validator: what the first text leaves behind must not matter.
  for (int round = 0; round < 2; ++round) {
    const JsonCheck check = validator.Check(GetParam().text);
    EXPECT_EQ(check.ok, GetParam().json) << check.Describe();
    if (check.ok) {
      EXPECT_EQ(check.object, GetParam().object);
    } else {
      EXPECT_LE(check.offset, GetParam().text.size());
    }
  }
}

std::string Nested(std::size_t depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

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
  for (std::size_t at = 0; at < 40; ++at) {
    const std::string before = "[\"" + std::string(at, 'a');
    const std::string after = std::string(40 - at, 'b') + "\"]";
    struct Byte {
      std::string bytes;
      bool json;
    };
    for (const Byte& byte :
         {Byte{"\x1F", false}, Byte{"\xFF", false}, Byte{"\xC3", false}, Byte{"\x80", false},
          Byte{"\xC3\xA9", true}, Byte{"\\n", true}, Byte{"\\q", false}, Byte{"\"", false}}) {
      const std::string text = before + byte.bytes + after;
      const JsonCheck check = validator.Check(text);
      EXPECT_EQ(check.ok, byte.json) << at << ": " << ::testing::PrintToString(text);
      if (byte.json) continue;
      // After a quote, "b" is no ',' or ']'; after a backslash, "q" is no escape.
      const bool next = byte.bytes[0] == '"' || byte.bytes[0] == '\\';
      EXPECT_EQ(check.offset, before.size() + (next ? 1 : 0))
          << at << ": " << ::testing::PrintToString(text);
    }
  }
}

// The check takes wide and predicted steps through strings, white space and text beyond ASCII;
// on every text it must say exactly what the byte-at-a-time check says: verdict, object, the
// fault's offset and its text. The texts are records of the shapes that arrive (spaces between
// tokens, names, non-ASCII text, escapes, numbers, nesting, strings long enough for the wide
// steps), each mutated at every position by the bytes that end or break a token, cut at every
// length, and mutated at random.
TEST(StrictJson, AgreesWithTheByteAtATimeCheckOnMutatedRecords) {
  const std::string longAscii(150, 'x');
  const std::vector<std::string> records = {
      kObject,
      "{  \"action\" : \"Action:\xE9\xBC\xA0\xE5\x8F\xB3\",  \"cli_ip\" : \"192.168.247.201\",  "
      "\"cli_location\" : \"\xE5\x8D\x97\xE4\xBA\xAC\",  \"session_no\" : "
      "\"MGUID00000000000000000\","
      "  \"user_name\" : \"" +
          longAscii + "\"}",
      "[\"" + std::string(70, 'a') + "\xE6\x93\x8D\xE4\xBD\x9C" + std::string(20, 'b') +
          "\xC3\xA9\xF0\x9F\x98\x80\xEE\x80\x80\xEF\xBF\xBF\xE1\x80\x80\xEC\xBF\xBF\"]",
      R"( {"a":[1,-0,2.5e3,1E-2,0.5,true,false,null,"\"\\\/\b\f\n\r\t\u00e9"],"b":{"c":[[]]}} )",
      "\r\n\t{\"n\" :\t-12.5e+7 ,\n\"s\": \"" + std::string(40, ' ') + "\\u12aB" +
          std::string(30, 'z') + "\"}\r\n",
  };
  const unsigned char kBytes[] = {'"',  '\\', 0x00, 0x1F, 0x20, 0x7F, 0x80, 0xBF, 0xC0,
                                  0xC2, 0xDF, 0xE0, 0xE1, 0xEC, 0xED, 0xEF, 0xF0, 0xF4,
                                  0xF5, 0xFF, '{',  '}',  '[',  ']',  ',',  ':',  '0',
                                  'e',  '-',  'u',  '\n', '\t', 'n',  't',  '.',  'a'};
  JsonValidator validator;
  reference::ScalarValidator scalar;
  std::size_t compared = 0;
  std::size_t faults = 0;
  const auto compare = [&](const std::string& text) {
    const JsonCheck got = validator.Check(text);
    const JsonCheck want = scalar.Check(text);
    ++compared;
    if (!want.ok) ++faults;
    ASSERT_TRUE(got.ok == want.ok && got.object == want.object && got.offset == want.offset &&
                std::strcmp(got.fault, want.fault) == 0)
        << ::testing::PrintToString(text) << "\n got: " << got.Describe()
        << "\nwant: " << want.Describe();
  };
  std::mt19937 random(27);
  for (const std::string& record : records) {
    compare(record);
    for (std::size_t at = 0; at <= record.size(); ++at) {
      compare(record.substr(0, at));
      for (const unsigned char byte : kBytes) {
        std::string inserted = record;
        inserted.insert(at, 1, static_cast<char>(byte));
        compare(inserted);
        if (at == record.size()) continue;
        std::string replaced = record;
        replaced[at] = static_cast<char>(byte);
        compare(replaced);
      }
    }
    for (int round = 0; round < 3000; ++round) {
      std::string text = record;
      const int changes = 1 + static_cast<int>(random() % 4);
      for (int k = 0; k < changes; ++k) {
        const std::size_t at = random() % text.size();
        const unsigned char byte = random() % 2 == 0 ? kBytes[random() % sizeof kBytes]
                                                     : static_cast<unsigned char>(random());
        text[at] = static_cast<char>(byte);
      }
      compare(text);
      if (HasFatalFailure()) return;
    }
    if (HasFatalFailure()) return;
  }
  // Both verdicts came up many times, so agreement was tested on each.
  EXPECT_GT(faults, compared / 4);
  EXPECT_LT(faults, compared);
}

}  // namespace
}  // namespace trelvik
