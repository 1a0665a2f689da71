// The strict JSON check that send and the receiver use.
#include "util/json_check.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "tests/util/json_check_reference.h"
#include "util/json_check_wide.h"

namespace trelvik {
namespace {

// The place name is raw UTF-8 here, so the row passes only while source and execution character
// sets are both UTF-8.
const std::string kObject = R"({"user_name":"user1","cli_location":"南京"})";

using json_wide::Kernel;
using json_wide::Outcome;

// The wide pass's kernels that this processor runs: each is checked on its own, whichever the
// validator takes.
std::vector<Kernel> Kernels() {
  std::vector<Kernel> kernels;
  for (const Kernel kernel : {Kernel::kAvx2, Kernel::kAvx512}) {
    if (json_wide::Runs(kernel)) kernels.push_back(kernel);
  }
  return kernels;
}

const char* Name(Kernel kernel) {
  return kernel == Kernel::kAvx2 ? "AVX2" : "AVX-512";
}

// The wide pass accepts exactly the JSON texts, with their object flag, and is unsure of the rest.
Outcome WideWants(bool json, bool object) {
  return !json ? Outcome::kUnsure : object ? Outcome::kJsonObject : Outcome::kJson;
}

Outcome Wide(Kernel kernel, const std::string& text) {
  std::array<bool, kMaxJsonDepth> open{};
  return json_wide::Check(kernel, text.data(), text.size(), open.data());
}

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
    const JsonCheck check = validator.Check(GetParam().text);
    EXPECT_EQ(check.ok, GetParam().json) << check.Describe();
    if (check.ok) {
      EXPECT_EQ(check.object, GetParam().object);
    } else {
      EXPECT_LE(check.offset, GetParam().text.size());
    }
  }
  for (const Kernel kernel : Kernels()) {
    EXPECT_EQ(Wide(kernel, GetParam().text), WideWants(GetParam().json, GetParam().object))
        << Name(kernel);
  }
}

// The innermost pair is empty and Check closes it without storing it, yet it still counts against
// the limit: for 1025 levels, 1024 are stored and the last '[' is refused.
std::string Nested(std::size_t depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

// Tokens close together, in runs whose length divides no multiple of 16: with any sixteen of
// a block's token places lost, the rest would not make a text. 48 of them in a block of 64 bytes
// ("k", :, [, 0, ], and a comma), or 64 (0, comma, [, ], comma).
std::string DenseMembers() {
  std::string text = "{";
  for (int i = 0; i < 40; ++i) text += "\"k\":[0],";
  return text + "\"k\":0}";
}
std::string DenseValues() {
  std::string text = "[";
  for (int i = 0; i < 60; ++i) text += "0,[],";
  return text + "0]";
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
        JsonCase{"dense_members", DenseMembers(), true, true},
        JsonCase{"dense_values", DenseValues(), true, false},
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

// Records of the shapes that arrive (spaces between tokens, names, non-ASCII text, escapes,
// numbers, nesting, strings long enough for the wide steps, a text longer than the wide pass's
// window of 1,024 bytes, tokens packed close), each cut at every length, mutated at every position by the bytes that
// end or break a token, and mutated at random: the texts the checks below are compared on.
void ForEachMutatedRecord(const std::function<void(const std::string&)>& compare) {
  const std::string longAscii(150, 'x');
  std::string longRecord = "{\"list\":[";
  for (int i = 0; longRecord.size() < 1300; ++i) {
    longRecord += "\"\xE5\x8D\x97\\\\\\\"\\u00e9" + std::string(i % 11, 'q') + "\", -1.5e" +
                  std::to_string(i % 7) + ", true, {\"k\" :null}, ";
  }
  longRecord += "0]}";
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
      longRecord,
      DenseMembers(),
      DenseValues(),
  };
  const unsigned char kBytes[] = {'"',  '\\', 0x00, 0x0C, 0x1A, 0x1F, 0x20, 0x7F, 0x80, 0xBF,
                                  0xC0, 0xC2, 0xDF, 0xE0, 0xE1, 0xEC, 0xED, 0xEF, 0xF0, 0xF4,
                                  0xF5, 0xFF, '{',  '}',  '[',  ']',  ',',  ':',  '0',  'e',
                                  '-',  'u',  '\n', '\t', 'n',  't',  '.',  'a'};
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
    }
  }
}

// The check takes wide and predicted steps through strings, white space and text beyond ASCII;
// on every text it must say exactly what the byte-at-a-time check says: verdict, object, the
// fault's offset and its text.
TEST(StrictJson, AgreesWithTheByteAtATimeCheckOnMutatedRecords) {
  JsonValidator validator;
  reference::ScalarValidator scalar;
  std::size_t compared = 0;
  std::size_t faults = 0;
  std::size_t disagreements = 0;
  ForEachMutatedRecord([&](const std::string& text) {
    const JsonCheck got = validator.Check(text);
    const JsonCheck want = scalar.Check(text);
    ++compared;
    if (!want.ok) ++faults;
    if (got.ok == want.ok && got.object == want.object && got.offset == want.offset &&
        std::strcmp(got.fault, want.fault) == 0) {
      return;
    }
    if (++disagreements <= 5) {
      ADD_FAILURE() << ::testing::PrintToString(text) << "\n got: " << got.Describe()
                    << "\nwant: " << want.Describe();
    }
  });
  EXPECT_EQ(disagreements, 0u);
  // Both verdicts came up many times, so agreement was tested on each.
  EXPECT_GT(faults, compared / 4);
  EXPECT_LT(faults, compared);
}

// Each kernel of the wide pass, on the same texts: it accepts exactly what the byte-at-a-time
// check accepts, as an object or not, and is unsure of everything else.
TEST(StrictJson, EachWideKernelAcceptsExactlyTheJsonTexts) {
  const std::vector<Kernel> kernels = Kernels();
  if (kernels.empty()) GTEST_SKIP() << "this processor runs none of the wide pass's kernels";
  reference::ScalarValidator scalar;
  std::size_t disagreements = 0;
  ForEachMutatedRecord([&](const std::string& text) {
    const JsonCheck want = scalar.Check(text);
    for (const Kernel kernel : kernels) {
      const Outcome got = Wide(kernel, text);
      if (got == WideWants(want.ok, want.object)) continue;
      if (++disagreements <= 5) {
        ADD_FAILURE() << Name(kernel) << ": " << ::testing::PrintToString(text)
                      << "\n got: " << static_cast<int>(got) << "\nwant: " << want.Describe();
      }
    }
  });
  EXPECT_EQ(disagreements, 0u);
}

// Every token, escape and character at every place in a 64-byte block and across the edge
// between two: the same record after 0 to 130 spaces.
TEST(StrictJson, EachWideKernelJudgesTokensAtEveryPlaceInABlock) {
  const std::vector<Kernel> kernels = Kernels();
  if (kernels.empty()) GTEST_SKIP() << "this processor runs none of the wide pass's kernels";
  const std::string record =
      "{\"a\\\\\\\"b\":[12345,-0.5e-3,true,false,null,\"\\u12aB\xF0\x9F\x98\x80\xE5\x8D\x97\"],"
      "\"c\":{\"d\":\"\\\\\"}}";
  const std::vector<std::string> faulty = {"{\"a\":\"\\u12a\"}", "{\"a\":\"\xE5\x8D\"}",
                                           "{\"a\":12345x}", "{\"a\":\"\\\"}"};
  for (const Kernel kernel : kernels) {
    for (std::size_t spaces = 0; spaces <= 130; ++spaces) {
      const std::string pad(spaces, ' ');
      EXPECT_EQ(Wide(kernel, pad + record), Outcome::kJsonObject) << Name(kernel) << " " << spaces;
      for (const std::string& text : faulty) {
        EXPECT_EQ(Wide(kernel, pad + text), Outcome::kUnsure)
            << Name(kernel) << " " << spaces << ": " << text;
      }
    }
  }
}

}  // namespace
}  // namespace trelvik
