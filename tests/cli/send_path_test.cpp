// batch --send-path: the same datagrams on every path, and the path named in every report.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "cli_harness.h"
#include "platform/sockets.h"
#include "tests/batch/sized_lines.h"
#include "tests/platform/scoped_segment_fault.h"

namespace trelvik::testing {
namespace {

// Runs of one length (one longer than a burst), a shorter line closing a run, lone lines, a
// CR, a zero byte, an empty line, and lines too long to go segmented.
std::vector<std::string> MixedLines() {
  std::vector<std::string> lines;
  const auto add = [&](std::size_t count, std::size_t size) {
    // Works on the shared list, so the sized runs and the odd lines stand in the file in the order
    // of the calls below.
    testing::AddSizedLines(lines, count, size);
  };
  // Order matters here: a shorter datagram can close a segmented send, but a longer one cannot
  // follow a shorter one within it.
  add(12, 60);
  add(1, 31);
  lines.emplace_back();
  lines.emplace_back("{\"n\":\"cr\"}\r");
  // The explicit length is needed because a string built from the bare pointer would stop at the
  // first zero byte.
  lines.emplace_back(std::string("{\"n\":\"nul\0\"}", 13));
  add(80, 45);
  add(3, 1300);  // too long to go segmented over either family
  add(6, 200);
  add(1, 199);
  return lines;
}

// A row names where to send, the path to ask for and the path that must be reported. In the Auto
// row both path fields are null, since the outcome there depends on the machine.
struct PathCase {
  const char* name;
  const char* address;
  const char* path;      // --send-path; nullptr: not given
  const char* expected;  // send_path in the summary; nullptr: segmented where the system can
};

// GoogleTest finds this overload through the argument's namespace and prints the row's name in its
// messages instead of the struct's raw bytes.
void PrintTo(const PathCase& row, std::ostream* out) {
  *out << row.name;
}

class SendPath : public ::testing::TestWithParam<PathCase> {
 protected:
  void SetUp() override {
    lines_ = MixedLines();
    std::string text;
    // The line that ends in CR stands in the file as CR LF, so the replay has to split at LF alone
    // and keep the CR in the payload.
    for (const std::string& line : lines_) text += line + '\n';
    file_ = (folder_.path() / "mixed.jsonl").string();
    // Binary mode keeps LF from becoming CR LF on Windows. The stream is a temporary that closes
    // at the end of this statement, so the file is complete before the command reads it.
    std::ofstream(file_, std::ios::binary) << text;
  }

  TempFolder folder_;
  std::vector<std::string> lines_;
  std::string file_;
};

// Each line arrives once, byte for byte, and each worker's lines in the order of the file.
TEST_P(SendPath, ReplaysEveryLineByteForByte) {
  const PathCase& row = GetParam();
  if (std::string(row.address) == "::1" && !HasIpv6Loopback()) GTEST_SKIP() << "no IPv6 here";
  const bool segments = platform::SystemHasSegmentedSends();
  if (row.path != nullptr && std::string(row.path) == "segmented" && !segments)
    GTEST_SKIP() << "no segmented sends here";
  // A path fixed by the row wins. Without one, the same probe that decides the skip above tells
  // which path the command should have picked by itself.
  const std::string expected = row.expected != nullptr ? row.expected
                               : segments              ? "segmented"
                                                       : "batched";
  Catcher catcher(row.address, 4 << 20);
  ASSERT_TRUE(catcher.ok());
  std::vector<std::string> args = {"batch", "-H",    row.address, "-p",  catcher.portText(),
                                   "-w",    "2",     "-r",        "max", "-f",
                                   file_,   "--json"};
  if (row.path != nullptr) args.insert(args.end(), {"--send-path", row.path});
  const Outcome batch = RunCli(args);
  ASSERT_EQ(batch.code, 0) << batch.err;
  const Json::Value summary = LastJsonLine(batch.out);
  EXPECT_EQ(summary["send_path"].asString(), expected);
  EXPECT_EQ(summary["sent"].asUInt64(), lines_.size());

  // Asks for 107 datagrams when the list has 106 lines, so that one sent twice is taken as well
  // and spoils the comparison at the end.
  const std::vector<Catcher::Caught> got = catcher.Take(lines_.size() + 1, 300);
  std::map<std::string, std::vector<std::size_t>> bySource;
  std::vector<std::size_t> all;
  for (const Catcher::Caught& one : got) {
    // The search yields the first equal line, so the lines must differ from one another: two equal
    // ones would both map to the lower index and fail the last check.
    const auto at = std::find(lines_.begin(), lines_.end(), one.payload);
    ASSERT_NE(at, lines_.end()) << "not a line of the file: " << one.payload;
    const auto index = static_cast<std::size_t>(at - lines_.begin());
    bySource[platform::FormatEndpoint(one.from)].push_back(index);
    all.push_back(index);
  }
  // Order is checked per source endpoint because the two workers interleave freely on arrival. A
  // repeated index would still count as sorted; the comparison below catches it.
  for (const auto& [source, indices] : bySource)
    EXPECT_TRUE(std::is_sorted(indices.begin(), indices.end())) << source;
  std::sort(all.begin(), all.end());
  std::vector<std::size_t> each(lines_.size());
  for (std::size_t i = 0; i < each.size(); ++i) each[i] = i;
  EXPECT_EQ(all, each);
}

INSTANTIATE_TEST_SUITE_P(Table, SendPath,
                         ::testing::Values(PathCase{"Auto", "127.0.0.1", nullptr, nullptr},
                                           PathCase{"Segmented", "127.0.0.1", "segmented",
                                                    "segmented"},
                                           PathCase{"SegmentedV6", "::1", "segmented", "segmented"},
                                           PathCase{"Batched", "127.0.0.1", "batched", "batched"},
                                           PathCase{"BatchedV6", "::1", "batched", "batched"},
                                           PathCase{"Single", "127.0.0.1", "single", "single"}),
                         [](const auto& row) { return std::string(row.param.name); });

// The live line and every interval report say which path the datagrams take; the window's
// pause loop sends one at a time.
TEST(SendPathReports, LiveLineAndIntervalsNameThePath) {
  Catcher catcher("127.0.0.1", 4 << 20);
  ASSERT_TRUE(catcher.ok());
  const Outcome rated =
      RunCli({"batch", "-p", catcher.portText(), "-w", "2", "-r", "2k", "-d", "1.3",
              "--report-interval", "0.4", "--send-path", "batched", "--json"},
             {}, true);
  ASSERT_EQ(rated.code, 0) << rated.err;
  EXPECT_NE(rated.err.find("  batched"), std::string::npos) << rated.err;
  std::size_t intervals = 0;
  // Walks through the summary as well as the interval records, so both must name the path; the
  // counter below takes in the interval records alone.
  for (const std::string& line : Lines(rated.out)) {
    const Json::Value record = LastJsonLine(line);
    EXPECT_EQ(record["send_path"].asString(), "batched") << line;
    if (record["record"].asString() == "interval") ++intervals;
  }
  // A run of 1.3 s with a report every 0.4 s passes 0.4, 0.8 and 1.2 s, hence three. The lower
  // bound leaves room for a closing partial interval.
  EXPECT_GE(intervals, 3u);

  const Outcome paused =
      RunCli({"batch", "-p", catcher.portText(), "-w", "2", "--interval", "1", "-c", "20"});
  ASSERT_EQ(paused.code, 0) << paused.err;
  // No path was asked for, yet the pause between windows decides it. The newline in the pattern
  // makes sure that nothing, such as a fallback note, follows the word.
  EXPECT_NE(paused.out.find(", sent single\n"), std::string::npos) << paused.out;
}

#ifdef __linux__
struct FallbackCase {
  const char* name;
  platform::SegmentFault fault;
  // Matched word for word in the text report, so it must be the C library's message for the error
  // that the fault raises.
  const char* reason;  // the system's words for the refusal
};

void PrintTo(const FallbackCase& row, std::ostream* out) {
  *out << row.name;
}

class SendPathFallback : public ::testing::TestWithParam<FallbackCase> {};

// A system that refuses segmented sends gets every datagram batched, and the run says so.
TEST_P(SendPathFallback, SaysTheDatagramsWentBatched) {
  // A named local, so the fault stays in force until the test ends and covers both the JSON run
  // and the text run.
  const testing::ScopedSegmentFault fault(GetParam().fault);
  Catcher catcher("127.0.0.1", 4 << 20);
  ASSERT_TRUE(catcher.ok());
  const Outcome json =
      RunCli({"batch", "-p", catcher.portText(), "-w", "2", "-r", "max", "-c", "300", "--json"});
  ASSERT_EQ(json.code, 0) << json.err;
  const Json::Value summary = LastJsonLine(json.out);
  EXPECT_EQ(summary["send_path"].asString(), "batched (segmented refused)");
  // Datagrams turned away in segmented form go out again batched, so the change of path must not
  // show up as refused datagrams.
  EXPECT_EQ(summary["refused"].asUInt64(), 0u);
  // Asking for 301 and getting 300 shows that the switch in mid-run neither dropped a datagram nor
  // sent one twice.
  EXPECT_EQ(catcher.Take(301, 300).size(), 300u);

  const Outcome text =
      RunCli({"batch", "-p", catcher.portText(), "-w", "2", "-r", "max", "-c", "300"});
  ASSERT_EQ(text.code, 0) << text.err;
  // The text report carries the system's reason, while the JSON field above holds just the short
  // form.
  EXPECT_NE(text.out.find(std::string(", sent segmented until the system refused it (send "
                                      "failed: ") +
                          GetParam().reason + "), then batched\n"),
            std::string::npos)
      << text.out;
}

INSTANTIATE_TEST_SUITE_P(
    Table, SendPathFallback,
    ::testing::Values(
        FallbackCase{"DeviceRefuses", platform::SegmentFault::kRefuse, "Input/output error"},
        FallbackCase{"NoChecksums", platform::SegmentFault::kNoChecksum, "Invalid argument"}),
    [](const auto& row) { return std::string(row.param.name); });
#endif

}  // namespace
}  // namespace trelvik::testing
