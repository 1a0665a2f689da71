// How exact the receiver's drops are, as batch reports them: segmented sends may reach a
// receiver that coalesces, which counts a dropped packet of many datagrams once, so their drops
// are a lower bound ("at least", target_dropped_exact false) and name no capacity; one datagram
// per packet counts exactly.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli_harness.h"
#include "platform/sockets.h"

namespace trelvik::testing {
namespace {

#if defined(__linux__)
// A receiver that never reads, with a small buffer: a burst of 3000 overflows it.
struct DropCase {
  const char* name;
  const char* path;
  bool exact;
};

void PrintTo(const DropCase& row, std::ostream* out) {
  *out << row.name;
}

class TargetDrops : public ::testing::TestWithParam<DropCase> {};

TEST_P(TargetDrops, SayHowExactTheyAre) {
  if (std::string(GetParam().path) == "segmented" && !platform::SystemHasSegmentedSends())
    GTEST_SKIP() << "no segmented sends here";
  Catcher full("127.0.0.1", 4096);
  ASSERT_TRUE(full.ok());
  const std::vector<std::string> args = {"batch", "-p",          full.portText(), "-w",
                                         "2",     "-r",          "max",           "-c",
                                         "3000",  "--send-path", GetParam().path};
  std::vector<std::string> json = args;
  json.emplace_back("--json");
  const Outcome run = RunCli(json);
  ASSERT_EQ(run.code, 0) << run.err;
  const Json::Value summary = LastJsonLine(run.out);
  ASSERT_GT(summary["target_dropped"].asUInt64(), 0u) << run.out;
  EXPECT_EQ(summary["target_dropped_exact"].asBool(), GetParam().exact) << run.out;
  const Outcome text = RunCli(args);
  ASSERT_EQ(text.code, 0) << text.err;
  EXPECT_EQ(text.out.find("at least") != std::string::npos, !GetParam().exact) << text.out;
}

INSTANTIATE_TEST_SUITE_P(Paths, TargetDrops,
                         ::testing::Values(DropCase{"segmented", "segmented", false},
                                           DropCase{"batched", "batched", true},
                                           DropCase{"single", "single", true}),
                         [](const auto& row) { return std::string(row.param.name); });

// A bound within --max-loss may hide a loss over it: the search names no step, says why and
// what to use; the steps carry their wall-clock times and path, the summary its start and end.
TEST(TargetDropsRamp, ABoundNamesNoCapacity) {
  if (!platform::SystemHasSegmentedSends()) GTEST_SKIP() << "no segmented sends here";
  Catcher full("127.0.0.1", 4096);
  ASSERT_TRUE(full.ok());
  const std::vector<std::string> args = {
      "batch",          "-p",  full.portText(), "-w", "2", "--ramp", "20k:40k:20k",
      "--step-seconds", "0.3", "--max-loss",    "100"};
  std::vector<std::string> json = args;
  json.emplace_back("--json");
  const Outcome run = RunCli(json);
  ASSERT_EQ(run.code, 0) << run.err;
  std::vector<Json::Value> steps;
  for (const std::string& line : Lines(run.out)) {
    const Json::Value record = LastJsonLine(line);
    if (record["record"] == "step") steps.push_back(record);
  }
  ASSERT_EQ(steps.size(), 2u) << run.out;
  for (const Json::Value& step : steps) {
    EXPECT_FALSE(step["target_dropped_exact"].asBool()) << step.toStyledString();
    EXPECT_FALSE(step["step_within_loss"].asBool());
    EXPECT_EQ(step["send_path"].asString(), "segmented");
    EXPECT_LT(step["started_at"].asString(), step["ended_at"].asString());
  }
  EXPECT_LE(steps[0]["ended_at"].asString(), steps[1]["started_at"].asString());
  const Json::Value summary = LastJsonLine(run.out);
  EXPECT_TRUE(summary["capacity_step"].isNull()) << run.out;
  EXPECT_EQ(summary["started_at"], steps[0]["started_at"]);
  EXPECT_EQ(summary["ended_at"], steps[1]["ended_at"]);

  const Outcome text = RunCli(args);
  ASSERT_EQ(text.code, 0) << text.err;
  EXPECT_NE(text.out.find("capacity: not named"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("--send-path batched"), std::string::npos) << text.out;
}
#endif

}  // namespace
}  // namespace trelvik::testing
