// The repeated capacity search: the order its runs go in, when it stops early, and the rate it
// names by all of a rate's runs.
#include "batch/ramp_repeat.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <vector>

namespace trelvik::batch {
namespace {

// A target whose loss at each rate is given per run of that rate, in order.
struct Target {
  std::map<double, std::vector<double>> losses;
  std::map<double, std::size_t> runs;
  std::vector<double> order;

  std::optional<StepResult> operator()(std::size_t number, double rate) {
    order.push_back(rate);
    const std::vector<double>& list = losses[rate];
    const double loss = list[runs[rate]++ % list.size()];
    StepResult step;
    step.step = number;
    step.rate = rate;
    step.sent = 100000;
    // Rounded, not cut: 0.3 * 100000 is a hair under 30000 in x87's wider arithmetic.
    step.dropped = static_cast<std::uint64_t>(std::llround(loss * 100000.0));
    return step;
  }
};

TEST(RepeatedRamp, RunsInTheOrderAsked) {
  Target interleaved{{{1, {0}}, {2, {0}}, {3, {0}}}, {}, {}};
  RunRepeatedRamp({1, 2, 3}, 2, RepeatOrder::kInterleaved, 0.001, true, std::ref(interleaved));
  EXPECT_EQ(interleaved.order, (std::vector<double>{1, 2, 3, 1, 2, 3}));
  Target inTurn{{{1, {0}}, {2, {0}}, {3, {0}}}, {}, {}};
  RunRepeatedRamp({1, 2, 3}, 2, RepeatOrder::kInTurn, 0.001, true, std::ref(inTurn));
  EXPECT_EQ(inTurn.order, (std::vector<double>{1, 1, 2, 2, 3, 3}));
}

// A rate that lost once in three runs does not hold, though a single ramp might have named it.
TEST(RepeatedRamp, NamesTheHighestRateEveryRunOfWhichHeld) {
  Target target{{{1, {0, 0, 0}}, {2, {0, 0.3, 0}}, {3, {0.5, 0.4, 0.5}}, {4, {0.5}}}, {}, {}};
  const RampOutcome outcome = RunRepeatedRamp({1, 2, 3, 4}, 3, RepeatOrder::kInterleaved, 0.001,
                                              false, std::ref(target));
  ASSERT_EQ(outcome.steps.size(), 12U);
  const RateSummary summary = SummarizeRates(outcome.steps, 0.001);
  ASSERT_EQ(summary.rates.size(), 4U);
  ASSERT_TRUE(summary.best);
  EXPECT_EQ(summary.rates[*summary.best].rate, 1.0);
  EXPECT_FALSE(summary.rates[1].within);
  EXPECT_DOUBLE_EQ(*summary.rates[1].median, 0.0);
  EXPECT_DOUBLE_EQ(*summary.rates[1].highest, 0.3);
  EXPECT_DOUBLE_EQ(*summary.rates[2].median, 0.5);
  ASSERT_TRUE(outcome.best);
  EXPECT_EQ(outcome.steps[*outcome.best].rate, 1.0);
}

// Early stop: two rates in a row over the loss (in turn by their median; interleaved in the
// first round, whose reach the later rounds keep).
TEST(RepeatedRamp, StopsAfterTwoRatesOverTheLoss) {
  const std::map<double, std::vector<double>> losses = {
      {1, {0}}, {2, {0.5}}, {3, {0.5}}, {4, {0}}, {5, {0}}};
  Target inTurn{losses, {}, {}};
  const RampOutcome turned =
      RunRepeatedRamp({1, 2, 3, 4, 5}, 2, RepeatOrder::kInTurn, 0.001, true, std::ref(inTurn));
  EXPECT_TRUE(turned.stoppedEarly);
  EXPECT_EQ(inTurn.order, (std::vector<double>{1, 1, 2, 2, 3, 3}));
  Target interleaved{losses, {}, {}};
  const RampOutcome rounds = RunRepeatedRamp({1, 2, 3, 4, 5}, 2, RepeatOrder::kInterleaved, 0.001,
                                             true, std::ref(interleaved));
  EXPECT_TRUE(rounds.stoppedEarly);
  EXPECT_EQ(interleaved.order, (std::vector<double>{1, 2, 3, 1, 2, 3}));
}

}  // namespace
}  // namespace trelvik::batch
