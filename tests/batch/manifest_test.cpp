// The manifest of a run: written and read back the same, refused whole when it is of another
// version, cut short or not a manifest, and the workers' counts folded into it exactly (a
// replay's holes, a record's milliseconds).
#include "batch/manifest.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace trelvik {
namespace {

ManifestData RecordsManifest() {
  ManifestData data;
  data.shardIndex = 1;
  data.shardCount = 3;
  data.target = "127.0.0.1:6789";
  data.refused = 2;
  data.steps = {{1, 1000.0, 1798871047.5, 1798871048.5}, {2, 2000.0, 1798871048.6, 1798871049.6}};
  ManifestSecond second;
  second.step = 1;
  second.unix = 1798871047;
  // 2027-01-02 06:24:07 UTC seen from a zone 5 h 30 min east.
  second.local = {2027, 1, 2, 11, 54, 7, 0};
  second.counts[0] = 3;
  second.counts[1] = 3;
  second.counts[999] = 70000;
  data.seconds.push_back(second);
  second.step = 2;
  second.unix += 1;
  second.local.second += 1;
  second.counts.fill(2);
  data.seconds.push_back(second);
  return data;
}

std::string Written(const ManifestData& data) {
  std::ostringstream out;
  WriteManifest(data, out);
  return out.str();
}

TEST(Manifest, RecordsReadBackAsWritten) {
  const ManifestData data = RecordsManifest();
  const std::string text = Written(data);
  EXPECT_NE(text.find("second 1 1798871047 2027-01-02 11:54:07 +0530 3*2,0*997,70000\n"),
            std::string::npos)
      << text;
  ManifestData back;
  std::string problem;
  std::istringstream in(text);
  ASSERT_TRUE(ReadManifest(in, back, problem)) << problem << "\n" << text;
  EXPECT_FALSE(back.replay);
  EXPECT_EQ(back.shardIndex, 1U);
  EXPECT_EQ(back.shardCount, 3U);
  EXPECT_EQ(back.target, "127.0.0.1:6789");
  EXPECT_EQ(back.refused, 2U);
  ASSERT_EQ(back.steps.size(), 2U);
  EXPECT_EQ(back.steps[1].rate, 2000.0);
  EXPECT_NEAR(back.steps[1].startedAt, 1798871048.6, 1e-3);
  ASSERT_EQ(back.seconds.size(), 2U);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(back.seconds[i].unix, data.seconds[i].unix);
    EXPECT_EQ(back.seconds[i].local, data.seconds[i].local);
    EXPECT_EQ(back.seconds[i].counts, data.seconds[i].counts);
    EXPECT_EQ(back.seconds[i].step, data.seconds[i].step);
  }
  EXPECT_EQ(back.Datagrams(), data.Datagrams());
}

TEST(Manifest, ReplayLinesAreTheFilesOwnNumbers) {
  ManifestData data;
  data.replay = true;
  data.shardIndex = 1;
  data.shardCount = 2;
  data.target = "[::1]:7000";
  data.replayFile = {120, 5, 0x0123456789abcdefull, true, "/data/lines with spaces.txt"};
  // The shard's lines 0..2 (the file's 2, 4, 6) twice, its 3..4 (8, 10) once.
  data.lines = {{0, 0, 2, 2}, {0, 3, 4, 1}};
  const std::string text = Written(data);
  EXPECT_NE(text.find("lines 0 2 6 2\nlines 0 8 10 1\n"), std::string::npos) << text;
  EXPECT_NE(text.find("replay 120 5 0123456789abcdef 1 /data/lines with spaces.txt\n"),
            std::string::npos);
  ManifestData back;
  std::string problem;
  std::istringstream in(text);
  ASSERT_TRUE(ReadManifest(in, back, problem)) << problem;
  EXPECT_TRUE(back.replay);
  EXPECT_EQ(back.replayFile.path, "/data/lines with spaces.txt");
  EXPECT_EQ(back.replayFile.hash, 0x0123456789abcdefull);
  EXPECT_TRUE(back.replayFile.gzip);
  ASSERT_EQ(back.lines.size(), 2U);
  EXPECT_EQ(back.lines[0].first, 0U);
  EXPECT_EQ(back.lines[0].last, 2U);
  EXPECT_EQ(back.lines[1].first, 3U);
  EXPECT_EQ(back.lines[1].count, 1U);
  EXPECT_EQ(back.Datagrams(), 8U);
}

struct BadManifest {
  const char* name;
  std::string text;
  const char* says;  // a part of the problem
};
void PrintTo(const BadManifest& row, std::ostream* out) {
  *out << row.name;
}

class BadManifests : public ::testing::TestWithParam<BadManifest> {};

TEST_P(BadManifests, AreRefusedWithTheirReason) {
  ManifestData data;
  std::string problem;
  std::istringstream in(GetParam().text);
  EXPECT_FALSE(ReadManifest(in, data, problem));
  EXPECT_NE(problem.find(GetParam().says), std::string::npos) << problem;
}

const std::string kGood = Written(RecordsManifest());

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  text.replace(text.find(from), from.size(), to);
  return text;
}

INSTANTIATE_TEST_SUITE_P(
    Rows, BadManifests,
    ::testing::Values(
        BadManifest{"empty", "", "empty"},
        BadManifest{"another_program", "{\"record\":\"summary\"}\n", "not a trelvik manifest"},
        BadManifest{"another_version", Replaced(kGood, "trelvik-manifest 1", "trelvik-manifest 2"),
                    "version 2; this trelvik reads 1"},
        BadManifest{"cut_short", kGood.substr(0, kGood.size() / 2), "cut short"},
        BadManifest{"cut_inside_the_last_line", kGood.substr(0, kGood.size() - 3), "line"},
        BadManifest{"counts_that_do_not_add_up", Replaced(kGood, "end 72006", "end 72007"),
                    "add up to 72006"},
        BadManifest{"milliseconds_short_of_1000", Replaced(kGood, "0*997", "0*996"),
                    "1000 counts"},
        BadManifest{"zone_that_does_not_agree", Replaced(kGood, "+0530", "+0100"), "agree"},
        BadManifest{"unknown_line", Replaced(kGood, "refused 2", "refused 2\nfrobnicate 1"),
                    "not a manifest line"},
        BadManifest{"line_of_100_kB", "trelvik-manifest 1\n# " + std::string(100000, 'x'),
                    "longer than"},
        BadManifest{"binary", std::string("trelvik-manifest 1\n\0\xff\x01", 22), "not a manifest"},
        BadManifest{"lines_outside_the_shard",
                    "trelvik-manifest 1\nkind replay\nshard 1/2\ntarget x\nrefused 0\n"
                    "replay 9 3 0000000000000000 0 f\nlines 0 1 3 1\nend 2\n",
                    "outside the shard"}),
    [](const ::testing::TestParamInfo<BadManifest>& row) { return std::string(row.param.name); });

// The workers' tallies fold per second and millisecond; a replay's claimed tickets less its
// holes give each line's count.
TEST(ManifestCounts, FoldTalliesAndReplayHoles) {
  ManifestCounts counts;
  {
    ManifestTally first(counts);
    ManifestTally second(counts);
    platform::ClockReading at;
    at.local = {2027, 1, 2, 6, 0, 59, 998};
    at.calendarSeconds = 1798869659;
    first.Add(at, 64);
    second.Add(at);
    at.local.millisecond = 999;
    first.Add(at);
    at.local = {2027, 1, 2, 6, 1, 0, 0};
    at.calendarSeconds += 1;
    first.Add(at, 5);
  }
  ManifestData data;
  counts.Into(data, 0);
  ASSERT_EQ(data.seconds.size(), 2U);
  EXPECT_EQ(data.seconds[0].counts[998], 65U);
  EXPECT_EQ(data.seconds[0].counts[999], 1U);
  EXPECT_EQ(data.seconds[0].local.second, 59);
  EXPECT_EQ(data.seconds[0].local.millisecond, 0);
  EXPECT_EQ(data.seconds[1].counts[0], 5U);
  EXPECT_EQ(data.Datagrams(), 71U);

  // 10 lines, 23 tickets claimed by two workers (the larger reading counts), tickets 4 and 15
  // (lines 4 and 5) left unsent.
  ManifestCounts replay;
  replay.ReplayClaimed(20);
  replay.ReplayClaimed(23);
  replay.ReplayHole(4, 1);
  replay.ReplayHole(15, 1);
  ManifestData lines;
  lines.replay = true;
  replay.Into(lines, 10);
  std::vector<std::uint64_t> perLine(10, 0);
  for (const ManifestLines& run : lines.lines) {
    for (std::uint64_t i = run.first; i <= run.last; ++i) perLine[i] += run.count;
  }
  EXPECT_EQ(perLine, (std::vector<std::uint64_t>{3, 3, 3, 2, 1, 1, 2, 2, 2, 2}));
  EXPECT_EQ(lines.Datagrams(), 21U);
}

}  // namespace
}  // namespace trelvik
