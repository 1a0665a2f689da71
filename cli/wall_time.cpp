#include "cli/wall_time.h"

#include <cmath>
#include <cstdio>
#include <limits>

#include "cli/number.h"

namespace trelvik::cli {

namespace {

constexpr const char* kForms =
    "give the time as RFC 3339 with a zone (2026-12-25T18:00:00Z, 2026-12-25T19:00:00.5+01:00) "
    "or as Unix seconds (1798221600.5)";

// Reads exactly count digits at text[at], advancing at.
bool Digits(std::string_view text, std::size_t& at, int count, int& value) {
  value = 0;
  for (int i = 0; i < count; ++i, ++at) {
    if (at >= text.size() || text[at] < '0' || text[at] > '9') return false;
    value = value * 10 + (text[at] - '0');
  }
  return true;
}

// Takes one character if it is among choices: "Tt " lets the date and the time be parted by either
// letter or a space.
bool Expect(std::string_view text, std::size_t& at, std::string_view choices) {
  if (at >= text.size() || choices.find(text[at]) == std::string_view::npos) return false;
  ++at;
  return true;
}

// A fraction after a point: ".5" is 0.5. At least one digit.
bool Fraction(std::string_view text, std::size_t& at, double& fraction) {
  fraction = 0.0;
  double scale = 0.1;
  const std::size_t first = at;
  // For "25" this adds 2 * 0.1, then 5 * 0.01, giving 0.25. It stops at the first character that
  // is no digit and leaves that to the caller.
  for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at, scale /= 10) {
    fraction += (text[at] - '0') * scale;
  }
  return at > first;
}

// Unix seconds are a number as every option writes one (cli/number.h), without suffixes.
std::optional<WallSeconds> UnixSeconds(std::string_view text, bool& outOfRange) {
  const RealReading seconds =
      ReadReal(text, kEarliestWallTime, false, std::numeric_limits<double>::max());
  if (seconds.problem == NumberProblem::kSyntax) return std::nullopt;
  outOfRange = seconds.problem != NumberProblem::kNone || seconds.value >= kEndOfWallTimes;
  return seconds.value;
}

std::optional<WallSeconds> Rfc3339(std::string_view text, std::string& problem) {
  std::size_t at = 0;
  int year = 0;
  int month = 0;
  int day = 0;
  int hour = 0;
  int minute = 0;
  int second = 0;
  if (!Digits(text, at, 4, year) || !Expect(text, at, "-") || !Digits(text, at, 2, month) ||
      !Expect(text, at, "-") || !Digits(text, at, 2, day) || !Expect(text, at, "Tt ") ||
      !Digits(text, at, 2, hour) || !Expect(text, at, ":") || !Digits(text, at, 2, minute) ||
      !Expect(text, at, ":") || !Digits(text, at, 2, second)) {
    problem = kForms;
    return std::nullopt;
  }
  double fraction = 0.0;
  if (at < text.size() && text[at] == '.') {
    ++at;
    if (!Fraction(text, at, fraction)) {
      problem = kForms;
      return std::nullopt;
    }
  }
  int offsetMinutes = 0;
  if (at < text.size() && (text[at] == 'Z' || text[at] == 'z')) {
    ++at;
  } else if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
    const int sign = text[at] == '-' ? -1 : 1;
    ++at;
    int zoneHour = 0;
    int zoneMinute = 0;
    if (!Digits(text, at, 2, zoneHour) || !Expect(text, at, ":") ||
        !Digits(text, at, 2, zoneMinute) || zoneHour > 23 || zoneMinute > 59) {
      problem = kForms;
      return std::nullopt;
    }
    offsetMinutes = sign * (zoneHour * 60 + zoneMinute);
  } else {
    problem = "the time needs a zone (Z for UTC, or +HH:MM): " + std::string(kForms);
    return std::nullopt;
  }
  if (at != text.size()) {
    problem = kForms;
    return std::nullopt;
  }
  using namespace std::chrono;
  const year_month_day date{std::chrono::year(year),
                            std::chrono::month(static_cast<unsigned>(month)),
                            std::chrono::day(static_cast<unsigned>(day))};
  if (!date.ok() || hour > 23 || minute > 59 || second > 60) {
    problem = "there is no such date or time of day";
    return std::nullopt;
  }
  const auto days = sys_days(date).time_since_epoch().count();
  const double seconds = static_cast<double>(days) * 86400.0 + hour * 3600.0 + minute * 60.0 +
                         second - offsetMinutes * 60.0;
  // A leap second (:60) is inserted only as the last second of a month in UTC; it is taken as
  // the second after :59, as Unix time has none.
  if (second == 60) {
    const auto next = sys_days(std::chrono::days(static_cast<long long>(seconds) / 86400));
    const bool endOfUtcMonth =
        std::fmod(seconds, 86400.0) == 0.0 && year_month_day(next).day() == std::chrono::day(1);
    if (!endOfUtcMonth) {
      problem =
          "there is no such time of day: a leap second (:60) is only 23:59:60 UTC at the "
          "end of a month";
      return std::nullopt;
    }
  }
  return seconds + fraction;
}

}  // namespace

std::optional<WallSeconds> ParseWallTime(std::string_view text, std::string& problem) {
  problem.clear();
  bool outOfRange = false;
  std::optional<WallSeconds> seconds = UnixSeconds(text, outOfRange);
  if (!seconds) seconds = Rfc3339(text, problem);
  if (seconds && (outOfRange || *seconds < kEarliestWallTime || *seconds >= kEndOfWallTimes)) {
    problem = std::string("the instant must be from ") + kWallTimeRangeText;
    return std::nullopt;
  }
  return seconds;
}

std::string FormatWallTime(WallSeconds seconds) {
  using namespace std::chrono;
  // Rounded to microseconds before it is split, so 59.9999996 seconds carries into the next minute
  // instead of overflowing the six digits of the fraction.
  auto micros = static_cast<long long>(std::llround(seconds * 1e6));
  long long days = micros / 86'400'000'000LL;
  long long rest = micros % 86'400'000'000LL;
  // Division truncates toward zero, so times before 1970 leave a negative rest. For -1 second,
  // days goes from 0 to -1 and rest becomes 86399 seconds: 1969-12-31T23:59:59.
  if (rest < 0) {
    rest += 86'400'000'000LL;
    --days;
  }
  const year_month_day date{sys_days(std::chrono::days(days))};
  const long long secondOfDay = rest / 1'000'000;
  char text[48];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02lld:%02lld:%02lld.%06lldZ",
                static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                static_cast<unsigned>(date.day()), secondOfDay / 3600, secondOfDay / 60 % 60,
                secondOfDay % 60, rest % 1'000'000);
  return text;
}

WallSeconds WallNow() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

ClockPair::Steady::time_point ClockPair::ToSteady(WallSeconds wall) const {
  // Every instant ParseWallTime takes is within the steady clock's range; one further either
  // way stops at its ends rather than wrapping.
  using Seconds = std::chrono::duration<double>;
  const double ahead = wall - wall_;
  const double now = Seconds(steady_.time_since_epoch()).count();
  const double most = (Seconds(Steady::time_point::max().time_since_epoch()).count() - now) * 0.999;
  const double least =
      (Seconds(Steady::time_point::min().time_since_epoch()).count() - now) * 0.999;
  return steady_ + std::chrono::duration_cast<Steady::duration>(
                       Seconds(std::fmax(least, std::fmin(most, ahead))));
}

// The reverse of ToSteady, without its limit on the distance.
WallSeconds ClockPair::ToWall(Steady::time_point steady) const {
  return wall_ + std::chrono::duration<double>(steady - steady_).count();
}

}  // namespace trelvik::cli
