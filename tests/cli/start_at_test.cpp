// batch --start-at in one process: the live line during the wait, a time already past, and
// the wall-clock times the summary gives a merge.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "cli/wall_time.h"
#include "cli_harness.h"

namespace trelvik::testing {
namespace {

std::string UnixText(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", seconds);
  return text;
}

double WallOf(const Json::Value& value) {
  std::string problem;
  const auto seconds = cli::ParseWallTime(value.asString(), problem);
  EXPECT_TRUE(seconds.has_value()) << value.toStyledString() << problem;
  return seconds.value_or(0.0);
}

TEST(StartAt, TheLiveLineCountsDownAndTheRunBeginsAtTheInstant) {
  Catcher catcher;
  ASSERT_TRUE(catcher.ok());
  const double at = std::round((cli::WallNow() + 1.0) * 1000.0) / 1000.0;
  const Outcome run = RunCli({"batch", "-p", catcher.portText(), "-c", "4", "-w", "2", "--start-at",
                              UnixText(at), "--json"},
                             {}, true);
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_NE(run.err.find("starting in 0."), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("s, at " + cli::FormatWallTime(at)), std::string::npos) << run.err;
  const Json::Value summary = LastJsonLine(run.out);
  EXPECT_EQ(summary["start_late_seconds"].asDouble(), 0.0) << run.out;
  EXPECT_EQ(summary["start_at"].asString(), cli::FormatWallTime(at));
  EXPECT_NEAR(WallOf(summary["started_at"]), at, 1e-3) << run.out;
  EXPECT_NEAR(WallOf(summary["ended_at"]) - WallOf(summary["started_at"]),
              summary["elapsed_seconds"].asDouble(), 2e-3);
  EXPECT_EQ(catcher.Take(4).size(), 4u);
}

// A time past starts at once, paced from then (not with a burst to catch up), and says how
// late it was.
TEST(StartAt, ATimePastStartsAtOnceAndReportsHowLate) {
  Catcher catcher;
  ASSERT_TRUE(catcher.ok());
  const double before = cli::WallNow();
  const Outcome run = RunCli({"batch", "-p", catcher.portText(), "-r", "100", "-c", "20", "-w", "2",
                              "--start-at", cli::FormatWallTime(before - 30.0), "--json"});
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.err, "");
  const Json::Value summary = LastJsonLine(run.out);
  const double late = summary["start_late_seconds"].asDouble();
  EXPECT_GE(late, 30.0) << run.out;
  EXPECT_LT(late, 30.0 + (cli::WallNow() - before)) << run.out;
  EXPECT_GE(WallOf(summary["started_at"]), before);
  // 20 at 100 a second take about 0.19 s; a catch-up burst would take none.
  EXPECT_GT(summary["elapsed_seconds"].asDouble(), 0.15) << run.out;
  EXPECT_EQ(catcher.Take(20).size(), 20u);
}

// What an engine's fixed arguments pass for "no common start" (the kustomization's START_AT=0):
// no lateness against 1970, no wait; the summary is one without --start-at.
TEST(StartAt, ZeroIsNoCommonStart) {
  Catcher catcher;
  ASSERT_TRUE(catcher.ok());
  const Outcome run =
      RunCli({"batch", "-p", catcher.portText(), "-c", "3", "-w", "2", "--start-at", "0", "--json"});
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.err, "");
  const Json::Value summary = LastJsonLine(run.out);
  EXPECT_TRUE(summary["start_at"].isNull()) << run.out;
  EXPECT_TRUE(summary["start_late_seconds"].isNull()) << run.out;
  EXPECT_EQ(catcher.Take(3).size(), 3u);
}

TEST(StartAt, ATimeThatIsNotOneIsAUsageError) {
  for (const char* text : {"tomorrow", "2026-12-25T18:00:00", "2026-13-01T00:00:00Z"}) {
    const Outcome run = RunCli({"batch", "-c", "1", "--start-at", text});
    EXPECT_EQ(run.code, 2) << text;
    EXPECT_NE(run.err.find("--start-at"), std::string::npos) << run.err;
  }
}

}  // namespace
}  // namespace trelvik::testing
