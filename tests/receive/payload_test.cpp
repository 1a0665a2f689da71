// How the receiver judges a payload.
#include "receive/payload.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <ostream>
#include <string>

namespace trelvik::receive {
namespace {

// Compresses text into a complete zlib stream. The default level gives the header bytes 78 9C,
// which the table below relies on.
std::string Deflate(const std::string& text) {
  // The worst-case size for the buffer; compress2 then overwrites it with the length really
  // written, and the resize trims the rest.
  uLongf size = compressBound(static_cast<uLong>(text.size()));
  std::string stream(size, '\0');
  EXPECT_EQ(compress2(reinterpret_cast<Bytef*>(stream.data()), &size,
                      reinterpret_cast<const Bytef*>(text.data()), static_cast<uLong>(text.size()),
                      Z_DEFAULT_COMPRESSION),
            Z_OK);
  stream.resize(size);
  return stream;
}

const std::string kObject = R"({"user_name":"user1","cli_location":"南京"})";

// Flips the lowest bit of one byte counted from the end. fromEnd must lie between 1 and the size;
// 1 is the last byte, which in a zlib stream belongs to the Adler-32 checksum.
std::string Corrupt(std::string stream, std::size_t fromEnd) {
  stream[stream.size() - fromEnd] ^= 0x01;
  return stream;
}

using Kind = PayloadVerdict::Kind;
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
  // The problem text covers decompression only: plain input that is not valid JSON is judged
  // kInvalid with no problem given.
  EXPECT_EQ(verdict.problem.empty(), !GetParam().zlib || GetParam().inflated) << verdict.problem;
  if (GetParam().inflated) {
    // Compressing the text again must give back the payload, which shows that it was inflated
    // completely.
    EXPECT_EQ(Deflate(std::string(verdict.text)), GetParam().payload);
  }
}

// Inflating exactly kInflateLimit bytes works, and the result is invalid only because spaces alone
// are no object; one byte more stops the inflating. The last row changes the header to 78 01, also
// a legal zlib header, yet it is judged as plain bytes. The 100000 open brackets must give a
// verdict rather than exhaust the stack.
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

}  // namespace
}  // namespace trelvik::receive
