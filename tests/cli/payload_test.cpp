// How the receiver judges a payload, and how it prints one.
#include "cli/payload.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <ostream>
#include <string>

#include "cli/json_check.h"

namespace trelvik::cli {
namespace {

// Compresses at zlib's default level. The table builds its good streams with this, and the Judge
// test uses it again to check the inflated text.
std::string Deflate(const std::string& text) {
  // compressBound gives the most that the stream can need. compress2 then sets size to the length
  // really written, and the resize below cuts off the unused rest.
  uLongf size = compressBound(static_cast<uLong>(text.size()));
  std::string stream(size, '\0');
  EXPECT_EQ(compress2(reinterpret_cast<Bytef*>(stream.data()), &size,
                      reinterpret_cast<const Bytef*>(text.data()), static_cast<uLong>(text.size()),
                      Z_DEFAULT_COMPRESSION),
            Z_OK);
  stream.resize(size);
  return stream;
}

// Holds characters beyond ASCII, so the rows that use it also need valid UTF-8 to be accepted.
const std::string kObject = R"({"user_name":"user1","cli_location":"南京"})";

// Flips the lowest bit of one byte counted from the end. With 1 it hits the last byte, which is
// part of the Adler-32 checksum, so the data inflates but its check fails. fromEnd must be from 1
// to the length of the stream.
std::string Corrupt(std::string stream, std::size_t fromEnd) {
  stream[stream.size() - fromEnd] ^= 0x01;
  return stream;
}

using Kind = PayloadVerdict::Kind;
// The flag zlib says that the payload was taken for a zlib stream, inflated that the stream was
// whole and within the limit. True and false together mean a stream that was recognised but could
// not be used.
struct JudgeCase {
  const char* name;
  std::string payload;
  Kind kind;
  bool zlib;
  bool inflated;

  friend void PrintTo(const JudgeCase& row, std::ostream* out) { *out << row.name; }
};

class Judge : public ::testing::TestWithParam<JudgeCase> {};

TEST_P(Judge, CountsThePayload) {
  PayloadJudge judge;
  const PayloadVerdict verdict = judge.Judge(GetParam().payload);
  EXPECT_EQ(verdict.kind, GetParam().kind);
  EXPECT_EQ(verdict.zlib, GetParam().zlib);
  EXPECT_EQ(verdict.inflated, GetParam().inflated);
  // A problem text belongs to a broken stream only. Plain "[1,2]" is kInvalid with an empty
  // problem, while a truncated stream has to name one.
  EXPECT_EQ(verdict.problem.empty(), !GetParam().zlib || GetParam().inflated) << verdict.problem;
  if (GetParam().inflated) {
    // Compressing the text again must give back the payload byte for byte, which proves that the
    // verdict holds the whole text. This works because the payload came from the same function,
    // library and level.
    EXPECT_EQ(Deflate(std::string(verdict.text)), GetParam().payload);
  }
}

// At kInflateLimit the text still inflates but is kInvalid because spaces alone are no object; one
// byte more and inflated turns false. The kind is the same in both, so only that flag shows the
// limit. The last row changes the header to 78 01, which is valid zlib for another level, and
// expects it not to be taken for zlib at all.
INSTANTIATE_TEST_SUITE_P(
    Payloads, Judge,
    ::testing::Values(
        JudgeCase{"empty", "", Kind::kEmpty, false, false},
        JudgeCase{"object", kObject, Kind::kJsonObject, false, false},
        JudgeCase{"object_with_spaces", " {\"a\" : [1, 2.5e3, null]}\r\n", Kind::kJsonObject, false,
                  false},
        JudgeCase{"array", "[1,2]", Kind::kInvalid, false, false},
        JudgeCase{"two_objects", "{}{}", Kind::kInvalid, false, false},
        JudgeCase{"truncated_object", "{\"a\":", Kind::kInvalid, false, false},
        JudgeCase{"single_quotes", "{'a':1}", Kind::kInvalid, false, false},
        JudgeCase{"not_utf8", "{\"a\":\"\xB9\xFD\"}", Kind::kInvalid, false, false},
        JudgeCase{"deep_nesting", "{\"a\":" + std::string(100000, '['), Kind::kInvalid, false,
                  false},
        JudgeCase{"zlib_object", Deflate(kObject), Kind::kJsonObject, true, true},
        JudgeCase{"zlib_empty_text", Deflate(""), Kind::kEmpty, true, true},
        JudgeCase{"zlib_text", Deflate("not json"), Kind::kInvalid, true, true},
        JudgeCase{"zlib_bad_adler32", Corrupt(Deflate(kObject), 1), Kind::kInvalid, true, false},
        JudgeCase{"zlib_truncated", Deflate(kObject).substr(0, 12), Kind::kInvalid, true, false},
        JudgeCase{"zlib_then_more", Deflate(kObject) + "x", Kind::kInvalid, true, false},
        JudgeCase{"zlib_header_only", "\x78\x9C", Kind::kInvalid, true, false},
        JudgeCase{"zlib_bomb", Deflate(std::string(17u << 20, ' ')), Kind::kInvalid, true, false},
        JudgeCase{"zlib_at_limit", Deflate(std::string(kInflateLimit, ' ')), Kind::kInvalid, true,
                  true},
        JudgeCase{"zlib_past_limit", Deflate(std::string(kInflateLimit + 1, ' ')), Kind::kInvalid,
                  true, false},
        JudgeCase{"other_zlib_level", Deflate(kObject).replace(1, 1, "\x01"), Kind::kInvalid, false,
                  false}),
    [](const auto& row) { return std::string(row.param.name); });

// The object flag is compared only when the text is valid JSON, so in the other rows its value has
// no effect.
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
      // The offset may equal the length, since a text that is cut short fails at its end. For the
      // empty text 0 is the only value allowed.
      EXPECT_LE(check.offset, GetParam().text.size());
    }
  }
}

// Nested(2) is "[[]]"; the depth is the number of brackets open at once.
std::string Nested(std::size_t depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

// Validity goes by grammar and not by value: 1e400 passes although no double can hold it, and a
// lone surrogate passes as an escape but not as raw UTF-8 bytes. The zero_then_junk row gives its
// length, 7 + 1 + 4 = 12, because a string built from the bare literal would end at the zero byte
// and be a valid object.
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
        JsonCase{"bare_word", "[nul]", false, false},
        JsonCase{"unclosed", Nested(3).substr(0, 5), false, false},
        JsonCase{"mismatched", "[}", false, false}, JsonCase{"empty", "", false, false},
        JsonCase{"white_space_only", " \r\n", false, false},
        JsonCase{"form_feed_around", "\f{}", false, false}),
    [](const auto& row) { return std::string(row.param.name); });

// Pairs raw bytes with the exact text expected for them, in which a backslash is a printed
// character.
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
                      LineCase{"c1_byte_not_utf8", "\x9B[2J", "\\x9b[2J"}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace trelvik::cli
