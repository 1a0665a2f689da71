/*
 * Checks a clock with two readings, a broken-down local time and a count of calendar seconds. One
 * fixed value replaces both readings until it is cleared, and without it they stay within calendar
 * ranges.
 */
#include "platform/clock.h"

#include <gtest/gtest.h>

#include <chrono>

namespace trelvik::platform {
namespace {

TEST(ClockTest, FixedClockReplacesBothReadingsUntilCleared) {
  const FixedClock fixed{{2016, 6, 21, 10, 0, 5, 7}, 1466474400};
  SetFixedClock(fixed);
  EXPECT_EQ(LocalNow(), fixed.local);
  EXPECT_EQ(CalendarSeconds(), 1466474400u);
  // The fixed clock outlives this test's scope, so without this call later tests in the program
  // would still read 2016.
  ClearFixedClock();
  EXPECT_NE(CalendarSeconds(), 1466474400u);
}

TEST(ClockTest, SystemReadingsAreInRange) {
  const LocalTime now = LocalNow();
  EXPECT_GE(now.year, 2024);
  EXPECT_TRUE(now.month >= 1 && now.month <= 12);
  EXPECT_TRUE(now.day >= 1 && now.day <= 31);
  EXPECT_TRUE(now.hour >= 0 && now.hour <= 23);
  EXPECT_TRUE(now.minute >= 0 && now.minute <= 59);
  // 60 is allowed because a leap second can show up as second 60.
  EXPECT_TRUE(now.second >= 0 && now.second <= 60);
  EXPECT_TRUE(now.millisecond >= 0 && now.millisecond <= 999);
  const auto systemSeconds = std::chrono::duration_cast<std::chrono::seconds>(
      std::chrono::system_clock::now().time_since_epoch());
  EXPECT_LE(static_cast<std::uint32_t>(systemSeconds.count()) - CalendarSeconds(), 1u);
}

TEST(ClockTest, SleepLastsAtLeastItsTime) {
  const auto start = std::chrono::steady_clock::now();
  SleepMs(20);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(20));
  SleepMs(0);
  SleepMs(-5);
}

}  // namespace
}  // namespace trelvik::platform
