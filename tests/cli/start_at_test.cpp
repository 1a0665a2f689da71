// batch --start-at in one process: the live line during the wait, a time already past, and
// the wall-clock times the summary gives a merge.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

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
  // Measured from the first send, which comes at the instant or after it (how long after is the
  // scheduler's, on a loaded machine too, so it is not bounded here).
  const double late = summary["start_late_seconds"].asDouble();
  EXPECT_GE(late, 0.0) << run.out;
  EXPECT_EQ(summary["start_tolerance_seconds"].asDouble(), 0.1) << run.out;
  EXPECT_EQ(summary["start_at"].asString(), cli::FormatWallTime(at));
  EXPECT_NEAR(WallOf(summary["started_at"]), at + late, 2e-3) << run.out;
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

// The text names a start later than --start-tolerance, and only such a start.
struct ToleranceCase {
  const char* name;
  double lateBy;
  const char* tolerance;  // nullptr: the default, 0.1 s
  bool named;
};

void PrintTo(const ToleranceCase& row, std::ostream* out) {
  *out << row.name;
}

class StartTolerance : public ::testing::TestWithParam<ToleranceCase> {};

TEST_P(StartTolerance, NamesOnlyAStartLaterThanIt) {
  const ToleranceCase& row = GetParam();
  Catcher catcher;
  ASSERT_TRUE(catcher.ok());
  std::vector<std::string> args = {"batch", "-p",         catcher.portText(),
                                   "-c",    "4",          "-w",
                                   "2",     "--start-at", UnixText(cli::WallNow() - row.lateBy)};
  if (row.tolerance != nullptr) args.insert(args.end(), {"--start-tolerance", row.tolerance});
  const Outcome text = RunCli(args);
  ASSERT_EQ(text.code, 0) << text.err;
  EXPECT_EQ(text.out.find("s late (more than the") != std::string::npos, row.named) << text.out;
  args.emplace_back("--json");
  const Outcome json = RunCli(args);
  const Json::Value summary = LastJsonLine(json.out);
  EXPECT_GE(summary["start_late_seconds"].asDouble(), row.lateBy) << json.out;
  EXPECT_EQ(summary["start_tolerance_seconds"].asDouble(),
            row.tolerance != nullptr ? std::stod(row.tolerance) : 0.1);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, StartTolerance,
    ::testing::Values(ToleranceCase{"late_past_the_default", 1.5, nullptr, true},
                      ToleranceCase{"late_within_a_wider_one", 1.5, "30", false},
                      ToleranceCase{"late_past_a_narrower_one", 0.5, "0.2", true}),
    [](const auto& row) { return std::string(row.param.name); });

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
