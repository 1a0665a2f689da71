// The chart's points: the rate over each second, the end of the run folded in.
#include "cli/rate_plot.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace trelvik::cli {
namespace {

using ::testing::DoubleNear;
using ::testing::ElementsAre;

// The tests give a RatePlot running totals with their times, through Sample and at last Finish,
// and read back the rates of one series by its index. TwoSeconds builds the start that two of them
// share.
RatePlot TwoSeconds() {
  RatePlot plot({"received", "dropped"});
  plot.Sample(0.0, {0, 0});
  plot.Sample(1.0, {1000, 10});
  plot.Sample(2.0, {3000, 10});
  return plot;
}

TEST(RatePlot, AShortEndStretchesTheLastPoint) {
  RatePlot plot = TwoSeconds();
  // The 0.25 s left over join the second point: 3500 - 1000 over 1.25 s is 2000, and 40 - 10 over
  // 1.25 s is 24.
  plot.Finish(2.25, {3500, 40});
  EXPECT_THAT(plot.rates(0), ElementsAre(DoubleNear(1000, 1e-6), DoubleNear(2500 / 1.25, 1e-6)));
  EXPECT_THAT(plot.rates(1), ElementsAre(DoubleNear(10, 1e-6), DoubleNear(30 / 1.25, 1e-6)));
}

TEST(RatePlot, ALongerEndIsAPointOfItsOwn) {
  RatePlot plot = TwoSeconds();
  // Half a second is enough for a third point: 500 over 0.5 s is 1000.
  plot.Finish(2.5, {3500, 10});
  EXPECT_THAT(plot.rates(0), ElementsAre(DoubleNear(1000, 1e-6), DoubleNear(2000, 1e-6),
                                         DoubleNear(1000, 1e-6)));
}

TEST(RatePlot, ARunShorterThanASecondHasOnePoint) {
  RatePlot plot({"sent", "refused"});
  plot.Sample(0.0, {0, 0});
  plot.Finish(0.2, {50, 0});
  EXPECT_THAT(plot.rates(0), ElementsAre(DoubleNear(250, 1e-6)));
}

}  // namespace
}  // namespace trelvik::cli
