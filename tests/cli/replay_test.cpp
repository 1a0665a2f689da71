// batch --from-file: every line one datagram, byte for byte, in order within each worker.
#include "cli/replay.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "cli_harness.h"

namespace trelvik::testing {
namespace {

namespace fs = std::filesystem;

// The fixture writes a file of 30 awkward lines, RunCli sends it to a Catcher, and BySource turns
// the payloads back into line numbers, so that loss, change, repetition and disorder show as wrong
// indices. ReplayRefused uses the same folder for files that must be turned down. For endless
// inputs ReadReplay is also called directly with a function that makes up the bytes, which lets a
// test count how much was read before the refusal.
class Replay : public ::testing::Test {
 protected:
  void SetUp() override {
    // Lines that a careless reader would change: UTF-8, a CR before the line feed, blanks
    // at either end, a zero byte, an empty line.
    for (int i = 0; i < 30; ++i) lines_.push_back("{\"n\":" + std::to_string(i) + "}");
    lines_[3] = "  {\"n\":3,\"city\":\"\xE5\x8D\x97\xE4\xBA\xAC\"}\t";
    lines_[7] = "{\"n\":7}\r";
    // The length is given because the string would otherwise end at the zero byte: 8 characters,
    // the zero and the x make 10.
    lines_[11] = std::string("{\"n\":11}\0x", 10);
    lines_[12] = "";
    std::string text;
    for (const std::string& line : lines_) text += line + '\n';
    text.pop_back();  // the last line has no line feed
    Write("records.jsonl", text);
  }

  std::string Write(const std::string& name, const std::string& bytes) {
    const fs::path path = folder_.path() / name;
    // Binary mode keeps line feeds and CRs as they are on any platform. The temporary stream is
    // closed at the end of this statement, so the bytes are in the file before its path is handed
    // out.
    std::ofstream(path, std::ios::binary) << bytes;
    return path.string();
  }
  [[nodiscard]] std::string File() const { return (folder_.path() / "records.jsonl").string(); }

  // The line numbers each source sent, in arrival order.
  std::map<std::string, std::vector<int>> BySource(const std::vector<Catcher::Caught>& got) {
    std::map<std::string, std::vector<int>> order;
    for (const Catcher::Caught& one : got) {
      int index = -1;
      for (std::size_t i = 0; i < lines_.size(); ++i) {
        if (lines_[i] == one.payload) index = static_cast<int>(i);
      }
      // EXPECT and not ASSERT, since ASSERT cannot be used in a function that returns a value.
      EXPECT_NE(index, -1) << "not a line of the file: " << one.payload;
      order[platform::FormatEndpoint(one.from)].push_back(index);
    }
    return order;
  }

  TempFolder folder_;
  // Without their line feeds: exactly the bytes each datagram must hold.
  std::vector<std::string> lines_;
};

TEST_F(Replay, EveryLineOnceInOrderWithinEachWorker) {
  Catcher catcher;
  ASSERT_TRUE(catcher.ok());
  const Outcome batch = RunCli(
      {"batch", "-p", catcher.portText(), "-w", "3", "--interval", "1", "-f", File(), "--json"});
  ASSERT_EQ(batch.code, 0) << batch.err;
  const Json::Value summary = LastJsonLine(batch.out);
  EXPECT_EQ(summary["sent"].asUInt64(), lines_.size());
  EXPECT_EQ(summary["stopped_by"].asString(), "end");

  // One more than was sent is asked for, so that an extra datagram would show as a wrong size.
  const std::vector<Catcher::Caught> got = catcher.Take(lines_.size() + 1, 500);
  ASSERT_EQ(got.size(), lines_.size());
  std::vector<int> all;
  for (const auto& [source, indices] : BySource(got)) {
    EXPECT_TRUE(std::is_sorted(indices.begin(), indices.end())) << source;
    all.insert(all.end(), indices.begin(), indices.end());
  }
  std::sort(all.begin(), all.end());
  // After sorting, index i at place i means that no line is missing and none came twice. The order
  // check above would let a repeated line pass.
  for (int i = 0; i < static_cast<int>(lines_.size()); ++i) EXPECT_EQ(all[i], i);
}

// With --loop and --count, datagram k is line k modulo the lines: each line the same number of
// times (one more for the first ones), and each worker goes through them in order, lap by lap.
TEST_F(Replay, LoopUntilTheCountFromStandardInput) {
  Catcher catcher;
  ASSERT_TRUE(catcher.ok());
  std::ifstream file(File(), std::ios::binary);
  const std::string input((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  const std::size_t count = 100;
  const Outcome batch = RunCli({"batch", "-p", catcher.portText(), "-w", "2", "-r", "20k", "-f",
                                "-", "--loop", "-c", std::to_string(count), "--json"},
                               input);
  ASSERT_EQ(batch.code, 0) << batch.err;
  EXPECT_EQ(LastJsonLine(batch.out)["sent"].asUInt64(), count);

  const std::vector<Catcher::Caught> got = catcher.Take(count + 1, 500);
  ASSERT_EQ(got.size(), count);
  std::vector<int> times(lines_.size());
  for (const auto& [source, indices] : BySource(got)) {
    int laps = 0;
    // An index that does not rise marks a new lap: 28, 29, 0 is one wrap. An equal index counts
    // too, as the same line can return only in a later lap.
    for (std::size_t i = 1; i < indices.size(); ++i) {
      if (indices[i] <= indices[i - 1]) ++laps;
    }
    // Out of order within a lap would show as more wraps than laps can be.
    EXPECT_LE(laps, static_cast<int>(count / lines_.size())) << source;
    for (const int index : indices) ++times[index];
  }
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    EXPECT_EQ(times[i], count / lines_.size() + (i < count % lines_.size() ? 1 : 0)) << i;
  }
}

TEST_F(Replay, GzipSendsEachLineAsACheckedStream) {
  // Listed in sorted order, because the two workers' datagrams may arrive either way round and are
  // sorted before the comparison.
  const std::vector<std::string> texts = {"{\"a\":1}", "{\"b\":\"\xE4\xB8\xAD\"}"};
  const std::string path = Write("two.jsonl", texts[0] + "\n" + texts[1] + "\n");
  Catcher catcher;
  ASSERT_TRUE(catcher.ok());
  const Outcome batch =
      RunCli({"batch", "-p", catcher.portText(), "-w", "2", "-f", path, "--gzip", "--json"});
  ASSERT_EQ(batch.code, 0) << batch.err;
  std::vector<std::string> inflated;
  for (const Catcher::Caught& one : catcher.Take(3, 500)) {
    std::string text(64, '\0');
    uLongf length = static_cast<uLongf>(text.size());
    // uncompress takes the room in length and leaves the real size there. It returns Z_OK only for
    // a complete zlib stream whose checksum matches, so a cut or damaged payload fails here.
    ASSERT_EQ(uncompress(reinterpret_cast<Bytef*>(text.data()), &length,
                         reinterpret_cast<const Bytef*>(one.payload.data()),
                         static_cast<uLong>(one.payload.size())),
              Z_OK);
    inflated.push_back(text.substr(0, length));
  }
  std::sort(inflated.begin(), inflated.end());
  EXPECT_EQ(inflated, texts);
}

struct RefusedFile {
  const char* name;
  std::string bytes;
  std::vector<std::string> flags;
  std::string names;

  friend void PrintTo(const RefusedFile& row, std::ostream* out) { *out << row.name; }
};

// Takes WithParamInterface and not TestWithParam, which would bring in a second ::testing::Test
// base beside the one from Replay.
class ReplayRefused : public Replay, public ::testing::WithParamInterface<RefusedFile> {};

TEST_P(ReplayRefused, NamesTheLineAndSendsNothing) {
  Catcher catcher;
  ASSERT_TRUE(catcher.ok());
  std::vector<std::string> args{"batch", "-p", catcher.portText(), "-f",
                                Write("bad.jsonl", GetParam().bytes)};
  args.insert(args.end(), GetParam().flags.begin(), GetParam().flags.end());
  const Outcome batch = RunCli(args);
  EXPECT_EQ(batch.code, 1);
  ASSERT_EQ(Lines(batch.err).size(), 1u) << batch.err;
  EXPECT_NE(batch.err.find(GetParam().names), std::string::npos) << batch.err;
  // Several rows have good lines before the bad one. That none of them arrives shows that the
  // input is checked as a whole before the first datagram leaves.
  EXPECT_TRUE(catcher.Take(1, 200).empty());
}

// The sizes sit one over their limits: 65508 against 65507 bytes for a datagram, 20481 against
// 20480 for a line to compress. An empty line is refused only with --gzip; the fixture's own file
// has one that is sent as an empty datagram.
INSTANTIATE_TEST_SUITE_P(
    Rows, ReplayRefused,
    ::testing::Values(RefusedFile{"over_the_datagram_limit",
                                  "{}\n{}\n" + std::string(65508, 'x') + "\n{}\n",
                                  {},
                                  "line 3: 65508 bytes"},
                      RefusedFile{"over_the_compression_limit",
                                  "{}\n" + std::string(20481, 'x') + "\n",
                                  {"--gzip"},
                                  "line 2: 20481 bytes"},
                      RefusedFile{"empty_line_compressed", "{}\n\n{}\n", {"--gzip"}, "line 2"},
                      RefusedFile{"no_lines", "", {}, "no lines"},
                      // Refused before its end has been read: its size is not known.
                      RefusedFile{"longer_than_one_read",
                                  "{}\n" + std::string(70000, 'x') + "\n{}\n",
                                  {},
                                  "line 2: over 65507 bytes"}),
    [](const auto& row) { return std::string(row.param.name); });

// Inputs that never end, and the reads they get before the verdict.
struct EndlessInput {
  const char* name;
  std::string pattern;  // repeated without end
  bool gzip;
  std::size_t memoryLimit;
  std::string names;
  std::size_t mostRead;  // bytes the reader may take before it refuses

  friend void PrintTo(const EndlessInput& row, std::ostream* out) { *out << row.name; }
};

class ReplayOfAnEndlessInput : public ::testing::TestWithParam<EndlessInput> {};

TEST_P(ReplayOfAnEndlessInput, IsRefusedOnceTheLimitIsPassedNotAtItsEnd) {
  const EndlessInput& row = GetParam();
  std::size_t given = 0;
  // Kept across calls, so the pattern runs on over the border between two reads instead of
  // starting again.
  std::size_t at = 0;
  const cli::ReadSomeFunction endless = [&](char* buffer, std::size_t size, std::size_t& got) {
    // Fills the whole buffer each time and reports no end, so ReadReplay can stop only by its own
    // limits.
    for (got = 0; got < size; ++got, ++at) buffer[got] = row.pattern[at % row.pattern.size()];
    given += got;
    return platform::FileStatus{};
  };
  cli::ReplaySettings settings;
  settings.maxPayload = platform::kMaxUdpPayload;
  settings.gzip = row.gzip;
  settings.memoryLimit = row.memoryLimit;
  ReplayLines lines;
  std::string problem;
  EXPECT_EQ(cli::ReadReplay(endless, settings, lines, problem), cli::ReplayRead::kRefused);
  EXPECT_NE(problem.find(row.names), std::string::npos) << problem;
  EXPECT_LE(given, row.mostRead);
  // The limit holds for what was kept as well, even though the input was refused.
  EXPECT_LE(lines.cost(), row.memoryLimit);
}

// One read is one byte over the largest datagram.
constexpr std::size_t kPart = platform::kMaxUdp6Payload + 1;

// A line without end must be refused within two reads. The short lines are each fine, so there the
// memory limit of 1 MiB decides, with two reads of slack on top.
INSTANTIATE_TEST_SUITE_P(
    Rows, ReplayOfAnEndlessInput,
    ::testing::Values(
        // /dev/zero: one line without end.
        EndlessInput{"zeros", std::string(1, '\0'), false, cli::kReplayMemoryLimit,
                     "line 1: over 65507 bytes", 2 * kPart},
        EndlessInput{"zeros_compressed", std::string(1, '\0'), true, cli::kReplayMemoryLimit,
                     "line 1: over 20480 bytes", 2 * kPart},
        // yes '{}': short lines without end, against a small limit.
        EndlessInput{"short_lines", "{}\n", false, 1 << 20, "over 1 MiB in memory",
                     (1 << 20) + 2 * kPart}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(ReplayRead, AStopWhileReadingEndsItAndARegularFileOverTheLimitIsNotRead) {
  cli::ReplaySettings settings;
  settings.maxPayload = platform::kMaxUdpPayload;
  ReplayLines lines;
  std::string problem;
  int reads = 0;
  const cli::ReadSomeFunction interrupted = [&reads](char*, std::size_t, std::size_t& got) {
    ++reads;
    got = 0;
    return platform::FileStatus{platform::FileErrc::kInterrupted, 0};
  };
  EXPECT_EQ(cli::ReadReplay(interrupted, settings, lines, problem), cli::ReplayRead::kInterrupted);
  // An interrupted read is not tried again.
  EXPECT_EQ(reads, 1);

  reads = 0;
  // With a size known beforehand the refusal comes before the first read. The function would
  // answer kInterrupted if it were called, so both the verdict and the count of 0 show that it was
  // not.
  settings.expectedBytes = cli::kReplayMemoryLimit + 1;
  EXPECT_EQ(cli::ReadReplay(interrupted, settings, lines, problem), cli::ReplayRead::kRefused);
  EXPECT_EQ(reads, 0);
  EXPECT_NE(problem.find("at most 2 GiB"), std::string::npos) << problem;
}

// One datagram is asked for, yet the first line has no end, so the run must fail by itself instead
// of reading on.
TEST_F(Replay, EndlessInputIsRefusedAtOnceWithTheLineNumber) {
  Catcher catcher;
  ASSERT_TRUE(catcher.ok());
  const Outcome batch = RunCli({"batch", "-p", catcher.portText(), "-f", "/dev/zero", "-c", "1"});
  EXPECT_EQ(batch.code, 1);
  EXPECT_NE(batch.err.find("/dev/zero: line 1: over 65507 bytes"), std::string::npos) << batch.err;
  EXPECT_TRUE(catcher.Take(1, 200).empty());
}

// send --gzip and batch --gzip: a zero byte is refused alike, not cut at nor sent along.
TEST_F(Replay, AZeroByteToCompressIsRefusedBySendAndBatchAlike) {
  // The 7 bytes of the object come first, so the zero is at byte 7, counted from 0; with it and
  // the 4 bytes of tail the length is 12.
  const std::string path = Write("zero.json", std::string("{\"a\":1}\0tail", 12));
  Catcher catcher;
  ASSERT_TRUE(catcher.ok());
  const Outcome send = RunCli({"send", "-p", catcher.portText(), "-z", "-f", path});
  const Outcome batch = RunCli({"batch", "-p", catcher.portText(), "-z", "-f", path});
  EXPECT_EQ(send.code, 1);
  EXPECT_EQ(batch.code, 1);
  EXPECT_NE(send.err.find("a zero byte at byte 7"), std::string::npos) << send.err;
  // batch puts the line number before the reason that send gives, since its file holds many
  // records.
  EXPECT_NE(batch.err.find("line 1: a zero byte at byte 7"), std::string::npos) << batch.err;
  EXPECT_TRUE(catcher.Take(1, 200).empty());
}

}  // namespace
}  // namespace trelvik::testing

namespace trelvik::testing {
namespace {

// A shard reads only its own lines: line k goes to shard k % N; the others' lines are checked
// for their length alone, and a shard with no line of a file that has some sends nothing.
struct ShardReadCase {
  const char* name;
  std::string text;
  std::uint32_t shard;
  std::uint32_t shards;
  std::vector<std::string> kept;  // empty with a problem: refused
  const char* problem = "";
};

void PrintTo(const ShardReadCase& row, std::ostream* out) {
  *out << row.name;
}

class ShardRead : public ::testing::TestWithParam<ShardReadCase> {};

TEST_P(ShardRead, KeepsOnlyTheShardsLines) {
  const ShardReadCase& row = GetParam();
  std::size_t at = 0;
  const cli::ReadSomeFunction read = [&](char* buffer, std::size_t size, std::size_t& got) {
    got = std::min(size, row.text.size() - at);
    std::copy_n(row.text.data() + at, got, buffer);
    at += got;
    return platform::FileStatus{};
  };
  cli::ReplaySettings settings;
  settings.maxPayload = 8;
  settings.shard = row.shard;
  settings.shards = row.shards;
  ReplayLines lines;
  std::string problem;
  const cli::ReplayRead result = cli::ReadReplay(read, settings, lines, problem);
  if (*row.problem != '\0') {
    EXPECT_EQ(result, cli::ReplayRead::kRefused);
    EXPECT_NE(problem.find(row.problem), std::string::npos) << problem;
    return;
  }
  ASSERT_EQ(result, cli::ReplayRead::kDone) << problem;
  std::vector<std::string> kept;
  for (std::size_t i = 0; i < lines.size(); ++i) kept.emplace_back(lines[i]);
  EXPECT_EQ(kept, row.kept);
  std::size_t bytes = 0;
  for (const std::string& line : row.kept) bytes += line.size();
  EXPECT_EQ(lines.cost(), bytes + row.kept.size() * ReplayLines::kBytesPerLine);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ShardRead,
    ::testing::Values(
        ShardReadCase{"first_of_two", "a\nb\nc\nd\ne", 0, 2, {"a", "c", "e"}},
        ShardReadCase{"second_of_two", "a\nb\nc\nd\ne\n", 1, 2, {"b", "d"}},
        ShardReadCase{"no_line_of_its_own", "a\nb\n", 2, 3, {}},
        ShardReadCase{"another_shards_long_line", "a\n123456789\n", 0, 2, {}, "line 2: 9 bytes"},
        ShardReadCase{"no_lines_at_all", "", 0, 2, {}, "no lines to send"}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace trelvik::testing
