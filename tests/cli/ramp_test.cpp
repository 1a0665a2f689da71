// The capacity search (`batch --ramp`): its steps, the ramps it refuses, when it stops early,
// and the step it names against a receiver that drops above a known rate.
#include "cli/ramp.h"

#include <gtest/gtest.h>
#include <json/value.h>
#include <json/writer.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cli_harness.h"

namespace trelvik::cli {
namespace {

// Four groups of tests go from the parser outward. RampRates gets a text, and its rates or its
// reason are compared with a row. RunRamp is then driven by a lambda in place of real sending,
// which needs no network. After that the command line runs against a local catcher, with bad
// arguments and, on Linux, with a whole search against a slow reader. The tables are structs whose
// name field becomes the test's suffix and whose PrintTo labels a failure. The tests share no
// state, so their order does not matter.
struct RampRow {
  const char* name;
  const char* text;
  std::vector<double> rates;  // empty: refused
  const char* problem = "";   // part of the reason when refused
};

void PrintTo(const RampRow& row, std::ostream* out) {
  *out << row.name << " (" << row.text << ")";
}

class RampSteps : public ::testing::TestWithParam<RampRow> {};

// A row with no rates expects a refusal, and its reason is then searched for as a part of the
// text. A row with rates expects problem to stay empty.
TEST_P(RampSteps, RatesOrReason) {
  const RampRow& row = GetParam();
  std::string problem;
  const std::vector<double> rates = RampRates(row.text, problem);
  // This has to end the test on a mismatch: the loop below indexes the row by the size of the
  // result, and a longer result would read past the row's end.
  ASSERT_EQ(rates.size(), row.rates.size()) << problem;
  for (std::size_t i = 0; i < rates.size(); ++i) EXPECT_DOUBLE_EQ(rates[i], row.rates[i]) << i;
  if (row.rates.empty()) {
    EXPECT_NE(problem.find(row.problem), std::string::npos) << problem;
  } else {
    EXPECT_EQ(problem, "");
  }
}

// The longest ramp that is accepted: 1, 2, ... 1000, both ends included. The row with 1:1001:1 has
// one step more and is refused.
std::vector<double> Thousand() {
  std::vector<double> rates;
  for (int i = 1; i <= 1000; ++i) rates.push_back(i);
  return rates;
}

// TO is reached only if a step lands on it: 1k:10k:2k ends at 9000, as the next rate would be
// 11000. In doubles 0.1 + 2 * 0.1 is 0.30000000000000004, a little above 0.3, so a plain
// comparison with TO would lose the third step of 0.1:0.3:0.1.
INSTANTIATE_TEST_SUITE_P(
    Ramps, RampSteps,
    ::testing::Values(
        RampRow{"Suffixes", "5k:20k:5k", {5000, 10000, 15000, 20000}},
        RampRow{"StopsBeforeTo", "1k:10k:2k", {1000, 3000, 5000, 7000, 9000}},
        RampRow{"OneStep", "2M:2M:1k", {2e6}}, RampRow{"StepLargerThanSpan", "1k:2k:5k", {1000}},
        RampRow{"FractionsKeepTheirLastStep", "0.1:0.3:0.1", {0.1, 0.2, 0.30000000000000004}},
        RampRow{"ThousandSteps", "1:1000:1", Thousand()},
        RampRow{"MoreThanThousandSteps", "1:1001:1", {}, "more than 1000 steps"},
        RampRow{"FromAboveTo", "3k:2k:1k", {}, "FROM is above TO"},
        RampRow{"ZeroStep", "1k:2k:0", {}, "the step must be above 0"},
        RampRow{"ZeroStepWithSuffix", "1k:2k:0k", {}, "the step must be above 0"},
        RampRow{"TwoParts", "1k:2k", {}, "not FROM:TO:STEP"},
        RampRow{"FourParts", "1k:2k:1k:1k", {}, "not FROM:TO:STEP"},
        RampRow{"MaxIsNoStep", "max:2k:1k", {}, "FROM (max) is not a rate"},
        RampRow{"ZeroFrom", "0:2k:1k", {}, "FROM (0) is not a rate"},
        RampRow{"Garbage", "1k:2x:1k", {}, "TO (2x) is not a rate"}),
    [](const ::testing::TestParamInfo<RampRow>& row) { return row.param.name; });

// Steps with the given drops of 1000 sent each (-1: drops not known).
struct SearchRow {
  const char* name;
  // Entry i belongs to step i + 1, and the length is also the number of steps offered to the
  // search.
  std::vector<int> drops;
  bool earlyStop;
  // Below drops.size() when the search stops early.
  std::size_t stepsRun;
  int best;  // step number, 0: none
  // Stays false when the two steps over the limit are the last ones, since nothing was left to
  // skip.
  bool stoppedEarly;
};

void PrintTo(const SearchRow& row, std::ostream* out) {
  *out << row.name;
}

class RampSearch : public ::testing::TestWithParam<SearchRow> {};

// The lambda reports made-up results, so the search's decisions are tested without time or
// network. With drops 0, 0, 2, 5, 0, 0 steps 3 and 4 are over the limit in a row: the search ends
// after 4 steps and names step 2. With 0, 2, 0, 2, 0 no two in a row are over, so all 5 run and
// step 5 is named: the last step within the limit counts, not the last before the first loss.
TEST_P(RampSearch, StepsRunAndTheStepNamed) {
  const SearchRow& row = GetParam();
  std::vector<double> rates;
  for (std::size_t i = 0; i < row.drops.size(); ++i) rates.push_back(1000.0 * (i + 1));
  const RampOutcome outcome =
      RunRamp(rates, 0.001, row.earlyStop, [&](std::size_t step, double rate) {
        StepResult result;
        result.step = step;
        result.rate = rate;
        result.sent = 1000;
        // Steps are numbered from 1, hence the - 1. For -1 dropped is left unset, which is not the
        // same as 0: a step with unknown drops cannot be named.
        if (row.drops[step - 1] >= 0) result.dropped = row.drops[step - 1];
        return std::optional<StepResult>(result);
      });
  EXPECT_EQ(outcome.steps.size(), row.stepsRun);
  EXPECT_EQ(outcome.stoppedEarly, row.stoppedEarly);
  EXPECT_FALSE(outcome.interrupted);
  // best is an index into steps, not a step number, so it is translated first. 0 is free to mean
  // none because step numbers begin at 1.
  EXPECT_EQ(outcome.best ? static_cast<int>(outcome.steps[*outcome.best].step) : 0, row.best);
}

// 1 of 1000 is the 0.1% allowed; 2 is over it.
INSTANTIATE_TEST_SUITE_P(
    Searches, RampSearch,
    ::testing::Values(SearchRow{"AllWithin", {0, 1, 0, 1}, true, 4, 4, false},
                      SearchRow{"TwoOverInARowStop", {0, 0, 2, 5, 0, 0}, true, 4, 2, true},
                      SearchRow{"OneOverDoesNotStop", {0, 2, 0, 2, 0}, true, 5, 5, false},
                      SearchRow{"NoEarlyStopRunsAll", {0, 2, 2, 2, 0}, false, 5, 5, false},
                      SearchRow{"TwoOverAtTheEndAreTheEnd", {0, 2, 2}, true, 3, 1, false},
                      SearchRow{"NoneWithin", {5, 5, 5}, true, 2, 0, true},
                      SearchRow{"UnknownDropsNameNothing", {-1, -1, -1}, true, 3, 0, false}),
    [](const ::testing::TestParamInfo<SearchRow>& row) { return row.param.name; });

// A callback that returns nothing ends the search at once: step 3 is not asked for, and step 2
// leaves no entry in steps. What was measured before still counts, so step 1 is named.
TEST(RampSearchRun, EndsWhenAStepEndsTheRun) {
  int calls = 0;
  const RampOutcome outcome =
      RunRamp({1, 2, 3}, 0.001, true, [&](std::size_t step, double) -> std::optional<StepResult> {
        ++calls;
        if (step == 2) return std::nullopt;
        StepResult result;
        result.step = step;
        // Set explicitly, because a step whose drops are unknown would leave best empty.
        result.dropped = 0;
        return result;
      });
  EXPECT_EQ(calls, 2);
  EXPECT_TRUE(outcome.interrupted);
  ASSERT_EQ(outcome.steps.size(), 1U);
  // Index 0 is the first step. An empty optional does not compare equal to 0, so this also proves
  // that a step was named.
  EXPECT_EQ(outcome.best, 0U);
}

struct UsageRow {
  const char* name;
  std::vector<std::string> args;
  const char* says;
};

void PrintTo(const UsageRow& row, std::ostream* out) {
  *out << row.name;
}

class RampUsage : public ::testing::TestWithParam<UsageRow> {};

// The row's arguments are added to a command that has a live port to send to, so a missing target
// cannot be the cause of the error, and a datagram sent in spite of it would be caught.
TEST_P(RampUsage, IsAUsageErrorAndSendsNothing) {
  testing::Catcher catcher;
  ASSERT_TRUE(catcher.ok());
  std::vector<std::string> args = {"batch", "-p", catcher.portText()};
  args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
  const testing::Outcome run = testing::RunCli(args);
  EXPECT_EQ(run.code, kExitUsage) << run.err;
  EXPECT_NE(run.err.find(GetParam().says), std::string::npos) << run.err;
  EXPECT_TRUE(catcher.Take(1, 100).empty());
}

// The first three rows repeat refusals of RampRates to show that its reason reaches standard error
// with the usage exit code; 1:5k:1 would be 5000 steps. The others are about options that
// conflict, lack --ramp or are out of range.
INSTANTIATE_TEST_SUITE_P(
    BadRamps, RampUsage,
    ::testing::Values(
        UsageRow{"FromAboveTo", {"--ramp", "3k:2k:1k"}, "FROM is above TO"},
        UsageRow{"ZeroStep", {"--ramp", "1k:2k:0"}, "the step must be above 0"},
        UsageRow{"TooManySteps", {"--ramp", "1:5k:1"}, "more than 1000 steps"},
        UsageRow{"WithRate", {"--ramp", "1k:2k:1k", "-r", "5k"}, "excludes"},
        UsageRow{"WithCount", {"--ramp", "1k:2k:1k", "-c", "5k"}, "excludes"},
        UsageRow{"StepSecondsAlone", {"--step-seconds", "2"}, "requires --ramp"},
        UsageRow{"LossOverAll", {"--ramp", "1k:2k:1k", "--max-loss", "101"}, "not a percentage"},
        UsageRow{"EarlyStopAlone", {"--no-early-stop"}, "requires --ramp"}),
    [](const ::testing::TestParamInfo<UsageRow>& row) { return row.param.name; });

#if defined(__linux__)
// A receiver with a small buffer that reads 200 datagrams a second: it keeps up with 50/s and
// loses most of 5,050/s, so the search names the first step, and stops after the next two.
TEST(RampCapacity, NamesTheLastStepTheReceiverKeptUpWith) {
  testing::Catcher slow("127.0.0.1", 64 * 1024);
  ASSERT_TRUE(slow.ok());
  // Atomic because this thread writes it while the reader polls it.
  std::atomic<bool> done{false};
  std::thread reader([&] {
    while (!done.load()) {
      slow.Take(1, 50);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  testing::TempFolder folder;
  const std::string chart = (folder.path() / "ramp.svg").string();
  // The ramp is 50, 5050, 10050 and 15050, so a fourth step is there to be skipped. Reports every
  // 0.4 s do not divide a step of 1 s evenly, which puts the ends of steps between regular
  // reports.
  const testing::Outcome run = testing::RunCli(
      {"batch", "-p", slow.portText(), "-w", "2", "--ramp", "50:15050:5000", "--step-seconds", "1",
       "--report-interval", "0.4", "--json", "--plot", chart});
  done.store(true);
  // The join must come before the first ASSERT: a failed one returns from the test, and destroying
  // a thread that is still joinable terminates the process.
  reader.join();
  ASSERT_EQ(run.code, 0) << run.err;

  std::vector<Json::Value> steps;
  std::uint64_t intervalSent = 0;
  for (const std::string& line : testing::Lines(run.out)) {
    const Json::Value record = testing::LastJsonLine(line);
    if (record["record"] == "step") steps.push_back(record);
    if (record["record"] != "interval") continue;
    // Each interval belongs to the step running now: the one after the last step record.
    EXPECT_EQ(record["step"].asUInt64(), steps.size() + 1) << line;
    intervalSent += record["interval_sent"].asUInt64();
  }
  // Guards the indexing below, and shows that the fourth step did not run.
  ASSERT_EQ(steps.size(), 3U) << run.out;
  EXPECT_TRUE(steps[0]["step_within_loss"].asBool()) << steps[0].toStyledString();
  EXPECT_FALSE(steps[1]["step_within_loss"].asBool()) << steps[1].toStyledString();
  EXPECT_FALSE(steps[2]["step_within_loss"].asBool()) << steps[2].toStyledString();
  std::uint64_t sent = 0;
  for (const Json::Value& step : steps) sent += step["sent"].asUInt64();
  const Json::Value summary = testing::LastJsonLine(run.out);
  EXPECT_EQ(summary["capacity_step"].asUInt64(), 1U) << summary.toStyledString();
  EXPECT_EQ(summary["capacity_rate_per_second"].asDouble(), 50.0);
  EXPECT_EQ(summary["stopped_by"].asString(), "loss");
  EXPECT_TRUE(summary["stopped_early"].asBool());
  EXPECT_EQ(summary["sent"].asUInt64(), sent);
  // Steps, intervals and summary must give the same total, so no datagram is lost or counted twice
  // where one step ends and the next begins.
  EXPECT_EQ(intervalSent, sent);

  std::ifstream file(chart);
  const std::string svg((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  EXPECT_NE(svg.find("target dropped"), std::string::npos);
}
#endif

}  // namespace
}  // namespace trelvik::cli
