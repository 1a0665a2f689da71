/*
 * Tests zlib compression and decompression at the edges of their buffers: exact and one-short
 * capacities, null and empty input, and cut, damaged or foreign streams. Each table row holds an
 * input, a capacity and the expected outcome, and one test body per table makes the call on a
 * buffer with guard bytes behind its capacity. The length argument carries the capacity in and the
 * produced size out, and a failed call must leave it alone. The tables check each direction
 * against the oracle helpers rather than against its counterpart; the named-results test alone
 * feeds Compress output into Decompress.
 */
#include "sender/compress.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <utility>

#include "tests/sender/zlib_oracle.h"

namespace trelvik {
namespace {

using testing::Bytes;

constexpr unsigned char kGuard = 0xAB;
constexpr std::size_t kGuardBytes = 64;

// Gives a reference to one static object, so a pointer from data() outlives the call and belongs
// to the same bytes that size() counts.
const Bytes& JsonText() {
  static const Bytes text = testing::ToBytes(
      R"({"user":"u1024","action":"login","ip":"127.0.0.9","content":"hello, collector"})"
      R"({"user":"u1025","action":"logout","ip":"127.0.0.10","content":"goodbye, collector"})");
  return text;
}

// The stream this code makes for the JSON text, to place capacities around its length.
std::uint32_t JsonStreamLength() {
  Bytes out(20480);
  std::uint32_t length = 20480;
  // A failed call leaves the capacity of 20480 in length, so 0 is returned instead to keep that
  // number from passing for a stream length.
  return CompressData(JsonText().data(), static_cast<std::uint32_t>(JsonText().size()), out.data(),
                      &length) == 0
             ? length
             : 0;
}

// A destination of the given capacity followed by guard bytes that must stay untouched.
struct GuardedBuffer {
  // With capacity 0 the vector still holds the 64 guard bytes, so data() points at real storage
  // and the first byte written lands in the guard.
  explicit GuardedBuffer(std::uint32_t capacity)
      : capacity_(capacity), bytes_(capacity + kGuardBytes, kGuard) {}
  unsigned char* data() { return bytes_.data(); }
  [[nodiscard]] bool GuardIntact() const {
    return std::all_of(bytes_.begin() + capacity_, bytes_.end(),
                       [](unsigned char b) { return b == kGuard; });
  }
  // Copies without a bounds check, so count must not exceed the capacity plus the 64 guard bytes.
  [[nodiscard]] Bytes Head(std::uint32_t count) const {
    return Bytes(bytes_.begin(), bytes_.begin() + count);
  }

  std::uint32_t capacity_;
  Bytes bytes_;
};

// ---- CompressData ----

enum class CompressOutcome {
  kStream,     // 0 and a verified stream of the input
  kRemainder,  // a positive count of input bytes left
  kFailure,    // -1
  kNoStream,   // a positive count or -1, never 0
};

// The modifiers return changed copies, so they can be chained onto a temporary inside the Values
// list and a row spells out only what is special about it.
struct CompressRow {
  CompressRow(const char* rowName, Bytes rowInput, std::uint32_t rowCapacity,
              CompressOutcome rowOutcome)
      : name(rowName), input(std::move(rowInput)), capacity(rowCapacity), outcome(rowOutcome) {}
  // The claimed length goes with the null pointer because the empty input's own size is 0, which
  // would make the row the same as EmptySource.
  CompressRow NullSource(std::uint32_t length) const {
    CompressRow row = *this;
    row.nullSource = true;
    row.sourceLength = length;
    return row;
  }
  CompressRow Returns(int result) const {
    CompressRow row = *this;
    row.exactResult = result;
    return row;
  }
  CompressRow StreamAtMost(std::uint32_t length) const {
    CompressRow row = *this;
    row.maxStreamLength = length;
    return row;
  }

  const char* name;
  Bytes input;
  std::uint32_t capacity;
  CompressOutcome outcome;
  bool nullSource = false;
  std::optional<std::uint32_t> sourceLength;  // instead of the input's size
  std::optional<int> exactResult;
  std::optional<std::uint32_t> maxStreamLength;

  // GoogleTest finds this by argument-dependent lookup and prints the row's name in failure
  // messages instead of a dump of the object's bytes.
  friend void PrintTo(const CompressRow& row, std::ostream* out) { *out << row.name; }
};

class CompressDataTable : public ::testing::TestWithParam<CompressRow> {};

TEST_P(CompressDataTable, GivesTheDocumentedResult) {
  const CompressRow& row = GetParam();
  GuardedBuffer dest(row.capacity);
  std::uint32_t length = row.capacity;
  const unsigned char* source = row.nullSource ? nullptr : row.input.data();
  const std::uint32_t sourceLength =
      row.sourceLength.value_or(static_cast<std::uint32_t>(row.input.size()));

  const int result = CompressData(source, sourceLength, dest.data(), &length);

  EXPECT_TRUE(dest.GuardIntact()) << "wrote past the capacity";
  // Set where the remainder is known in advance: with capacity 0 all ten input bytes count as
  // left, so the result is 10.
  if (row.exactResult) {
    EXPECT_EQ(result, *row.exactResult);
  }
  switch (row.outcome) {
    case CompressOutcome::kStream: {
      ASSERT_EQ(result, 0);
      ASSERT_LE(length, row.capacity);
      ASSERT_GE(length, 2u);
      // These are the two zlib header bytes: 0x78 means deflate with a 32 KB window and 0x9C marks
      // the default level. A change to either setting fails here even though the stream would
      // still inflate.
      EXPECT_EQ(dest.Head(2), (Bytes{0x78, 0x9C}));
      if (row.maxStreamLength) {
        EXPECT_LE(length, *row.maxStreamLength);
      }
      Bytes inflated;
      ASSERT_TRUE(testing::LibraryInflate(dest.Head(length), inflated));
      EXPECT_EQ(inflated, row.input);
      // Leaves before the check below the switch, because a successful call has replaced the
      // capacity in length with the stream's size.
      return;
    }
    case CompressOutcome::kRemainder:
      EXPECT_GT(result, 0);
      EXPECT_LE(result, static_cast<int>(sourceLength));
      break;
    case CompressOutcome::kFailure:
      EXPECT_EQ(result, -1);
      break;
    case CompressOutcome::kNoStream:
      EXPECT_TRUE(result > 0 || result == -1) << result;
      break;
  }
  EXPECT_EQ(length, row.capacity) << "a failed call must leave the length as it came";
}

// Which failure is reported depends on whether input is left when the output fills. One byte short
// of the JSON stream, all input is already taken and the result is -1. Deflate can take 20480
// bytes into its own window before the output fills, so that incompressible row accepts either
// failure; 200000 bytes are more than it can hold, so some must be left over.
INSTANTIATE_TEST_SUITE_P(
    EdgeCases, CompressDataTable,
    ::testing::Values(
        CompressRow("NullSource", {}, 64, CompressOutcome::kFailure).NullSource(10),
        CompressRow("EmptySource", {}, 64, CompressOutcome::kFailure),
        CompressRow("ZeroCapacityTenBytes", testing::ToBytes("0123456789"), 0,
                    CompressOutcome::kRemainder)
            .Returns(10),
        CompressRow("OneLetter20480", testing::OneLetter(20480), 20480, CompressOutcome::kStream)
            .StreamAtMost(100),
        CompressRow("TextRoundTrip", JsonText(), 20480, CompressOutcome::kStream),
        CompressRow("CapacityExactlyTheStream", JsonText(), JsonStreamLength(),
                    CompressOutcome::kStream),
        CompressRow("CapacityOneShortWhileFinishing", JsonText(), JsonStreamLength() - 1,
                    CompressOutcome::kFailure),
        CompressRow("IncompressibleIntoItsOwnSize", testing::Incompressible(20480), 20480,
                    CompressOutcome::kNoStream),
        CompressRow("IncompressibleIntoTinyBufferWithInputLeft", testing::Incompressible(200000),
                    64, CompressOutcome::kRemainder)),
    [](const ::testing::TestParamInfo<CompressRow>& row) { return std::string(row.param.name); });

TEST(CompressData, NullLengthIsRefused) {
  Bytes dest(64);
  const Bytes input = testing::ToBytes("text");
  EXPECT_EQ(CompressData(input.data(), 4, dest.data(), nullptr), -1);
}

// The named results that the send itself uses: which way the output filled, and the counts
// beside the status rather than in it.
TEST(Compress, NamedResultsTellAFullOutputFromAFailedFinish) {
  const auto size = static_cast<std::uint32_t>(JsonText().size());
  Bytes dest(20480);

  CompressCounts counts;
  CompressStatus status = Compress(JsonText().data(), size, dest.data(), 0, counts);
  EXPECT_EQ(status, CompressStatus::kOutputFull) << Name(status);
  EXPECT_EQ(counts.remaining, size);

  // Cleared before each further call, so that counts from the previous one cannot satisfy the next
  // check.
  counts = {};
  // One byte too few for the end of the stream, with no input left over, is an error and not a
  // full output; the capacity of 0 above is the opposite case.
  status = Compress(JsonText().data(), size, dest.data(), JsonStreamLength() - 1, counts);
  EXPECT_EQ(status, CompressStatus::kError) << Name(status);

  counts = {};
  status = Compress(JsonText().data(), size, dest.data(), 20480, counts);
  ASSERT_EQ(status, CompressStatus::kDone) << Name(status);
  EXPECT_EQ(counts.produced, JsonStreamLength());

  Bytes check(20480);
  CompressCounts checked;
  status = Decompress(dest.data(), counts.produced, check.data(), 20480, checked);
  ASSERT_EQ(status, CompressStatus::kDone) << Name(status);
  EXPECT_EQ(checked.produced, size);
}

// ---- DecompressData ----

enum class Output {
  kExact,         // the produced bytes equal expected
  kProperPrefix,  // some bytes, fewer than expected, and a prefix of it
};

struct DecompressRow {
  DecompressRow(const char* rowName, Bytes rowSource, std::uint32_t rowCapacity, int rowResult,
                Bytes rowExpected = {}, Output rowOutput = Output::kExact)
      : name(rowName),
        source(std::move(rowSource)),
        capacity(rowCapacity),
        result(rowResult),
        expected(std::move(rowExpected)),
        output(rowOutput) {}
  DecompressRow NullSource(std::uint32_t length) const {
    DecompressRow row = *this;
    row.nullSource = true;
    row.sourceLength = length;
    return row;
  }
  // Keeps the real bytes and pointer but tells the call another length, which separates a valid
  // pointer with length 0 (result 0) from a null one (result -1).
  DecompressRow SourceLength(std::uint32_t length) const {
    DecompressRow row = *this;
    row.sourceLength = length;
    return row;
  }

  const char* name;
  Bytes source;
  std::uint32_t capacity;
  int result;
  Bytes expected;
  Output output;
  bool nullSource = false;
  std::optional<std::uint32_t> sourceLength;  // instead of the source's size

  friend void PrintTo(const DecompressRow& row, std::ostream* out) { *out << row.name; }
};

class DecompressDataTable : public ::testing::TestWithParam<DecompressRow> {};

TEST_P(DecompressDataTable, GivesTheDocumentedResult) {
  const DecompressRow& row = GetParam();
  GuardedBuffer dest(row.capacity);
  std::uint32_t length = row.capacity;
  const unsigned char* source = row.nullSource ? nullptr : row.source.data();
  const std::uint32_t sourceLength =
      row.sourceLength.value_or(static_cast<std::uint32_t>(row.source.size()));

  ASSERT_EQ(DecompressData(source, sourceLength, dest.data(), &length), row.result);

  EXPECT_TRUE(dest.GuardIntact()) << "wrote past the capacity";
  // After a failure the destination's contents are unspecified here; just the guard and the
  // untouched length are checked.
  if (row.result != 0) {
    EXPECT_EQ(length, row.capacity) << "a failed call must leave the length as it came";
    return;
  }
  const Bytes produced = dest.Head(length);
  if (row.output == Output::kExact) {
    EXPECT_EQ(produced, row.expected);
  } else {
    // How many bytes half a stream yields depends on where the cut falls among the compressed
    // blocks, so the row fixes only that the output is not empty, not whole and correct as far as
    // it goes.
    EXPECT_GT(produced.size(), 0u);
    EXPECT_LT(produced.size(), row.expected.size());
    EXPECT_TRUE(std::equal(produced.begin(), produced.end(), row.expected.begin()));
  }
}

// Takes its argument by value, so cutting JsonText() or JsonStream() leaves the shared static
// untouched. keep should not exceed the size, since resize would then append zeros.
Bytes Cut(Bytes bytes, std::size_t keep) {
  bytes.resize(keep);
  return bytes;
}

// Inverting all eight bits is sure to change the byte, for example 0x5A to 0xA5. In a zlib stream
// the last byte belongs to the Adler-32 checksum, so the data still decodes and only the final
// comparison fails. The input must not be empty.
Bytes WithLastByteFlipped(Bytes bytes) {
  bytes.back() ^= 0xFF;
  return bytes;
}

Bytes Joined(Bytes head, const Bytes& tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

const Bytes& JsonStream() {
  static const Bytes stream = testing::LibraryDeflate(JsonText());
  return stream;
}

// A result of 0 does not mean the whole text came out: a destination ten bytes too small, a stream
// cut in half and a source length of 0 all give 0 with whatever was produced. -1 is kept for a
// null source and for bytes that are no valid zlib stream. The value 31 follows zlib's window-bits
// convention, 15 plus 16 for a gzip wrapper, which the decompressor must refuse.
INSTANTIATE_TEST_SUITE_P(
    EdgeCases, DecompressDataTable,
    ::testing::Values(
        DecompressRow("RoundTripGivesTheVeryBytes", JsonStream(), 20480, 0, JsonText()),
        DecompressRow("CapacityExactlyTheText", JsonStream(),
                      static_cast<std::uint32_t>(JsonText().size()), 0, JsonText()),
        DecompressRow("CapacityBelowTheText", JsonStream(),
                      static_cast<std::uint32_t>(JsonText().size() - 10), 0,
                      Cut(JsonText(), JsonText().size() - 10)),
        DecompressRow("OneLetter20481StopsAt20480",
                      testing::LibraryDeflate(testing::OneLetter(20481)), 20480, 0,
                      testing::OneLetter(20480)),
        DecompressRow("StreamCutShort", Cut(JsonStream(), JsonStream().size() / 2), 20480, 0,
                      JsonText(), Output::kProperPrefix),
        DecompressRow("TrailingBytesIgnored",
                      Joined(JsonStream(), testing::ToBytes("trailing junk")), 20480, 0,
                      JsonText()),
        DecompressRow("GzipFormatStream", testing::LibraryDeflate(JsonText(), 31), 20480, -1),
        DecompressRow("DamagedTrailer", WithLastByteFlipped(JsonStream()), 20480, -1),
        DecompressRow("PlainTextIsNoStream", JsonText(), 20480, -1),
        DecompressRow("SourceLengthZero", JsonStream(), 20480, 0).SourceLength(0),
        DecompressRow("ZeroCapacity", JsonStream(), 0, 0),
        DecompressRow("NullSource", {}, 20480, -1).NullSource(10)),
    [](const ::testing::TestParamInfo<DecompressRow>& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace trelvik
