// How the receiver judges a payload.
#include "receive/payload.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <ostream>
#include <string>
#include <vector>

namespace trelvik::receive {
namespace {

std::string Deflate(const std::string& text, int level = Z_DEFAULT_COMPRESSION) {
  uLongf size = compressBound(static_cast<uLong>(text.size()));
  std::string stream(size, '\0');
  EXPECT_EQ(compress2(reinterpret_cast<Bytef*>(stream.data()), &size,
                      reinterpret_cast<const Bytef*>(text.data()), static_cast<uLong>(text.size()),
                      level),
            Z_OK);
  stream.resize(size);
  return stream;
}

// A stream with other header choices: a smaller window, or a preset dictionary.
std::string DeflateWith(const std::string& text, int windowBits, const std::string& dictionary) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY),
            Z_OK);
  if (!dictionary.empty()) {
    EXPECT_EQ(deflateSetDictionary(&z, reinterpret_cast<const Bytef*>(dictionary.data()),
                                   static_cast<uInt>(dictionary.size())),
              Z_OK);
  }
  std::string stream(deflateBound(&z, static_cast<uLong>(text.size())), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = reinterpret_cast<Bytef*>(stream.data());
  z.avail_out = static_cast<uInt>(stream.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  stream.resize(z.total_out);
  deflateEnd(&z);
  return stream;
}

// The stream with its two header bytes replaced.
std::string WithHeader(std::string stream, const char* header) {
  return stream.replace(0, 2, header, 2);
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
  std::string text = {};  // what it inflates to, where it does

  friend void PrintTo(const JudgeCase& row, std::ostream* out) { *out << row.name; }
};

class Judge : public ::testing::TestWithParam<JudgeCase> {};

TEST_P(Judge, CountsThePayload) {
  PayloadJudge judge;
  const PayloadVerdict verdict = judge.Judge(GetParam().payload);
  EXPECT_EQ(verdict.kind, GetParam().kind);
  EXPECT_EQ(verdict.zlib, GetParam().zlib);
  EXPECT_EQ(verdict.inflated, GetParam().inflated);
  EXPECT_EQ(verdict.problem.empty(), !GetParam().zlib || GetParam().inflated) << verdict.problem;
  if (GetParam().inflated) {
    // Compared whole but not printed: one row inflates to a mebibyte.
    EXPECT_TRUE(verdict.text == GetParam().text) << verdict.text.size() << " bytes";
  }
}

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
        JudgeCase{"zlib_object", Deflate(kObject), Kind::kJsonObject, true, true, kObject},
        JudgeCase{"zlib_empty_text", Deflate(""), Kind::kEmpty, true, true, ""},
        JudgeCase{"zlib_text", Deflate("not json"), Kind::kInvalid, true, true, "not json"},
        // Every level's header opens a zlib stream: 78 01, 78 5E, 78 DA.
        JudgeCase{"zlib_level_0", Deflate(kObject, 0), Kind::kJsonObject, true, true, kObject},
        JudgeCase{"zlib_level_1", Deflate(kObject, 1), Kind::kJsonObject, true, true, kObject},
        JudgeCase{"zlib_level_9", Deflate(kObject, 9), Kind::kJsonObject, true, true, kObject},
        JudgeCase{"zlib_window_512", DeflateWith(kObject, 9, ""), Kind::kJsonObject, true, true,
                  kObject},
        JudgeCase{"zlib_preset_dictionary", DeflateWith(kObject, 15, "user_name"), Kind::kInvalid,
                  true, false},
        // Not zlib headers: judged as the bytes they are.
        JudgeCase{"header_check_off_by_one", WithHeader(Deflate(kObject), "\x78\x9D"),
                  Kind::kInvalid, false, false},
        JudgeCase{"header_window_too_large", WithHeader(Deflate(kObject), "\x88\x1C"),
                  Kind::kInvalid, false, false},
        JudgeCase{"header_not_deflate", WithHeader(Deflate(kObject), "\x77\x09"), Kind::kInvalid,
                  false, false},
        JudgeCase{"zlib_bad_adler32", Corrupt(Deflate(kObject), 1), Kind::kInvalid, true, false},
        JudgeCase{"zlib_truncated", Deflate(kObject).substr(0, 12), Kind::kInvalid, true, false},
        JudgeCase{"zlib_then_more", Deflate(kObject) + "x", Kind::kInvalid, true, false},
        JudgeCase{"zlib_header_only", "\x78\x9C", Kind::kInvalid, true, false},
        JudgeCase{"zlib_bomb", Deflate(std::string(17u << 20, ' ')), Kind::kInvalid, true, false},
        JudgeCase{"zlib_at_limit", Deflate(std::string(kInflateLimit, ' ')), Kind::kInvalid, true,
                  true, std::string(kInflateLimit, ' ')},
        JudgeCase{"zlib_past_limit", Deflate(std::string(kInflateLimit + 1, ' ')), Kind::kInvalid,
                  true, false},
        JudgeCase{"header_of_another_level", WithHeader(Deflate(kObject), "\x78\x01"),
                  Kind::kJsonObject, true, true, kObject}),
    [](const auto& row) { return std::string(row.param.name); });


// Counting through the cache of recent verdicts gives, payload by payload, what judging each
// afresh gives, whatever came before: near copies, prefixes, more distinct payloads than the
// cache keeps, long runs of distinct ones (the cache rests, then comes back).
struct SequenceCase {
  const char* name;
  std::vector<std::string> payloads;

  friend void PrintTo(const SequenceCase& row, std::ostream* out) { *out << row.name; }
};

class CachedCount : public ::testing::TestWithParam<SequenceCase> {};

TEST_P(CachedCount, MatchesAFreshVerdict) {
  PayloadJudge cached;
  PayloadJudge fresh;
  const std::vector<std::string>& payloads = GetParam().payloads;
  for (std::size_t i = 0; i < payloads.size(); ++i) {
    EXPECT_EQ(cached.Count(payloads[i]), CountOf(fresh.Judge(payloads[i]))) << "payload " << i;
  }
}

// Each payload then its near copy, in turn: one byte changed at the start, middle and end.
std::vector<std::string> NearCopies(const std::string& payload) {
  std::vector<std::string> out;
  for (const std::size_t at : {std::size_t{0}, payload.size() / 2, payload.size() - 1}) {
    std::string copy = payload;
    copy[at] = '\x01';
    out.insert(out.end(), {payload, copy, payload});
  }
  return out;
}

std::vector<std::string> Cycled(const std::vector<std::string>& distinct, int times) {
  std::vector<std::string> out;
  for (int i = 0; i < times; ++i) out.insert(out.end(), distinct.begin(), distinct.end());
  return out;
}

// n distinct payloads, objects and not, of equal length.
std::vector<std::string> Distinct(int n) {
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) {
    std::string number = std::to_string(100000 + i);
    out.push_back(i % 3 == 0 ? "[\"" + number + "\"]" : "{\"" + number + "\":0}");
  }
  return out;
}

std::string Long(char last) {
  return "{\"a\":\"" + std::string(RecentVerdicts::kMaxBytes, 'x') + "\"" + last;
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, CachedCount,
    ::testing::Values(
        SequenceCase{"repeats", {kObject, kObject, kObject, "", "", kObject}},
        SequenceCase{"near_copies", NearCopies(kObject)},
        SequenceCase{"prefixes",
                     {"{\"a\":12}", "{\"a\":1", "{\"a\":12}", "{\"a\":12} ", "{\"a\":12}",
                      "{\"a\":12}\0", "{\"a\":12}"}},
        SequenceCase{"zlib",
                     {Deflate(kObject), Corrupt(Deflate(kObject), 1), Deflate(kObject),
                      Deflate(kObject, 9), Corrupt(Deflate(kObject), 1), Deflate(kObject)}},
        SequenceCase{"more_than_kept", Cycled(Distinct(RecentVerdicts::kEntries + 2), 3)},
        SequenceCase{"longer_than_kept", {Long('}'), Long(']'), Long('}'), Long('}')}},
        SequenceCase{"distinct_runs", Cycled(Distinct(700), 3)}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace trelvik::receive
