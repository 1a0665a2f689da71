// Instants on the wall clock, as texts name them: RFC 3339 with a zone, or Unix seconds.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace trelvik::cli {

// Seconds since 1970-01-01 00:00:00 UTC, with a fraction.
using WallSeconds = double;

// The instants a run can keep: from the Unix epoch to before 2200, which the steady clock's
// nanoseconds reach from any boot and a double holds to the microsecond.
inline constexpr WallSeconds kEarliestWallTime = 0.0;
inline constexpr WallSeconds kEndOfWallTimes = 7258118400.0;  // 2200-01-01T00:00:00Z
inline constexpr const char* kWallTimeRangeText =
    "1970-01-01T00:00:00Z (Unix 0) to before 2200-01-01T00:00:00Z (Unix 7258118400)";

// "2026-12-25T18:00:00Z", "2026-12-25 19:00:00.250+01:00" (RFC 3339: a zone is required), or
// Unix seconds as a number (cli/number.h: "1798221600.5"), within the range above. nullopt with
// a problem otherwise.
std::optional<WallSeconds> ParseWallTime(std::string_view text, std::string& problem);
// RFC 3339 in UTC with microseconds: "2026-12-25T18:00:00.000000Z".
std::string FormatWallTime(WallSeconds seconds);

// The wall clock now.
WallSeconds WallNow();

// One reading of both clocks, so that wall-clock instants can be turned into steady-clock ones
// (and back) once, unaffected by later changes of the wall clock.
class ClockPair {
 public:
  using Steady = std::chrono::steady_clock;
  ClockPair() : wall_(WallNow()), steady_(Steady::now()) {}

  [[nodiscard]] Steady::time_point ToSteady(WallSeconds wall) const;
  [[nodiscard]] WallSeconds ToWall(Steady::time_point steady) const;

 private:
  WallSeconds wall_;
  Steady::time_point steady_;
};

}  // namespace trelvik::cli
