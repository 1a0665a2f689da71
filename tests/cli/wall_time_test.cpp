// The instants --start-at takes and the summaries write.
#include "cli/wall_time.h"

#include <gtest/gtest.h>

#include <string>

namespace trelvik::cli {
namespace {

// The number in seconds is compared only when says is empty, so the refused rows just put 0 there.
struct TimeCase {
  const char* name;
  const char* text;
  double seconds;    // when valid
  const char* says;  // in the problem; empty: valid
};

// GoogleTest finds this overload by argument-dependent lookup and prints the row's name in
// failures instead of the raw bytes of the struct.
void PrintTo(const TimeCase& row, std::ostream* out) {
  *out << row.name;
}

class WallTimeText : public ::testing::TestWithParam<TimeCase> {};

TEST_P(WallTimeText, IsTheInstantOrNamesTheProblem) {
  const TimeCase& row = GetParam();
  std::string problem;
  const std::optional<WallSeconds> seconds = ParseWallTime(row.text, problem);
  if (*row.says == '\0') {
    // The assertion ends the test here when there is no value, so the next line never dereferences
    // an empty optional.
    ASSERT_TRUE(seconds.has_value()) << problem;
    // Doubles near 1.8e9 lie about 2.4e-7 apart, so the tolerance of 1e-6 leaves room for a few
    // rounding steps while still telling microseconds apart.
    EXPECT_NEAR(*seconds, row.seconds, 1e-6);
  } else {
    EXPECT_FALSE(seconds.has_value()) << *seconds;
    EXPECT_NE(problem.find(row.says), std::string::npos) << problem;
  }
}

const std::string kNines400(400, '9');

INSTANTIATE_TEST_SUITE_P(
    StartAt, WallTimeText,
    ::testing::Values(
        TimeCase{"utc", "2026-12-25T18:00:00Z", 1798221600.0, ""},
        TimeCase{"east_of_utc", "2026-12-25T19:00:00+01:00", 1798221600.0, ""},
        TimeCase{"west_of_utc_across_midnight", "2026-12-25T13:30:00-04:30", 1798221600.0, ""},
        TimeCase{"fraction", "2026-12-25T18:00:00.25Z", 1798221600.25, ""},
        TimeCase{"space_and_lower_case", "2026-12-25 18:00:00.5z", 1798221600.5, ""},
        TimeCase{"leap_day", "2024-02-29T23:59:59Z", 1709251199.0, ""},
        TimeCase{"last_century", "1999-12-31T23:00:00Z", 946681200.0, ""},
        TimeCase{"leap_second_is_the_next", "2024-02-29T23:59:60Z", 1709251200.0, ""},
        TimeCase{"unix_seconds", "1798221600", 1798221600.0, ""},
        TimeCase{"unix_seconds_fraction", "1798221600.125", 1798221600.125, ""},
        TimeCase{"no_zone", "2026-12-25T18:00:00", 0, "needs a zone"},
        TimeCase{"no_such_day", "2026-02-29T18:00:00Z", 0, "no such date"},
        TimeCase{"no_such_hour", "2026-12-25T24:00:00Z", 0, "no such date"},
        TimeCase{"zone_without_colon", "2026-12-25T18:00:00+0100", 0, "RFC 3339"},
        TimeCase{"trailing_text", "2026-12-25T18:00:00Z later", 0, "RFC 3339"},
        TimeCase{"point_without_digits", "2026-12-25T18:00:00.Z", 0, "RFC 3339"},
        TimeCase{"unix_point_without_digits", "1798221600.", 0, "RFC 3339"},
        TimeCase{"exponent", "1.8e9", 0, "RFC 3339"},
        TimeCase{"signed_seconds", "-5", 0, "RFC 3339"}, TimeCase{"empty", "", 0, "RFC 3339"},
        // Unix seconds are a number as every option writes one.
        TimeCase{"unix_leading_point", ".5", 0.5, ""},
        TimeCase{"unix_leading_zeros", "0001798221600", 1798221600.0, ""},
        // The range the run can keep, and nothing past it.
        TimeCase{"latest", "2199-12-31T23:59:59.999Z", 7258118399.999, ""},
        TimeCase{"past_latest", "2200-01-01T00:00:00Z", 0, "before 2200"},
        TimeCase{"past_latest_by_zone", "2199-12-31T23:30:00-01:00", 0, "before 2200"},
        TimeCase{"unix_12_digits", "999999999999", 0, "before 2200"},
        TimeCase{"unix_400_digits", kNines400.c_str(), 0, "before 2200"},
        TimeCase{"year_9999", "9999-12-31T23:59:59Z", 0, "before 2200"},
        TimeCase{"before_1970", "1969-12-31T23:59:59Z", 0, "from 1970-01-01"},
        // A leap second is the last second of a month in UTC, nowhere else.
        TimeCase{"leap_second_in_a_zone", "2017-01-01T00:59:60+01:00", 1483228800.0, ""},
        TimeCase{"leap_second_mid_day", "2026-12-25T18:30:60Z", 0, "leap second"},
        TimeCase{"leap_second_mid_month", "2026-12-25T23:59:60Z", 0, "leap second"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(WallTime, FormatsUtcWithMicrosecondsAndReadsBackTheSame) {
  EXPECT_EQ(FormatWallTime(1798221600.25), "2026-12-25T18:00:00.250000Z");
  EXPECT_EQ(FormatWallTime(1709251199.0), "2024-02-29T23:59:59.000000Z");
  // An instant before 1970 must be split by rounding down: -0.5 is second -1 plus 500000
  // microseconds, not second 0 minus a half.
  EXPECT_EQ(FormatWallTime(-0.5), "1969-12-31T23:59:59.500000Z");
  // The fraction .000001 needs its leading zeros, .999999 must not carry into the next second, and
  // 4102444800 does not fit a signed 32-bit count.
  for (const double seconds : {946681200.000001, 1798221600.999999, 4102444800.5}) {
    std::string problem;
    const std::optional<WallSeconds> back = ParseWallTime(FormatWallTime(seconds), problem);
    ASSERT_TRUE(back.has_value()) << problem;
    EXPECT_NEAR(*back, seconds, 1e-6);
  }
}

// One reading of both clocks turns instants either way and back, and a far one stays in range.
TEST(WallTime, ClockPairConvertsBothWays) {
  const ClockPair clocks;
  const WallSeconds now = WallNow();
  for (const double ahead : {-3.5, 0.0, 2.25, 86400.0}) {
    EXPECT_NEAR(clocks.ToWall(clocks.ToSteady(now + ahead)), now + ahead, 1e-3) << ahead;
  }
  // 1e12 seconds is 1e21 nanoseconds, while a signed 64-bit count ends near 9.2e18. With a steady
  // clock that counts so, a plain conversion would overflow, so the test asks only for a result
  // more than 365 days ahead.
  const auto far = clocks.ToSteady(1e12);
  EXPECT_GT(far, ClockPair::Steady::now() + std::chrono::hours(24 * 365));
}

}  // namespace
}  // namespace trelvik::cli
