// Local time with milliseconds, calendar seconds and sleeping, with a seam for a fixed clock.
#pragma once

#include <cstdint>

namespace trelvik::platform {

struct LocalTime {
  int year = 1970;
  int month = 1;  // 1..12
  int day = 1;    // 1..31
  int hour = 0;
  int minute = 0;
  int second = 0;
  int millisecond = 0;

  friend bool operator==(const LocalTime&, const LocalTime&) = default;
};

// One reading of the wall clock: its local time and its calendar second, so the two never
// disagree (separate clock calls can straddle a change of second).
struct ClockReading {
  LocalTime local;
  // Whole seconds since 1970-01-01 00:00:00 UTC, cut to their low 32 bits.
  std::uint32_t calendarSeconds = 0;
};

// Takes no lock: each thread keeps the local time of its last second and renews it only when
// the second changes.
ClockReading ReadClock();
LocalTime LocalNow();
std::uint32_t CalendarSeconds();
// Sleeps at least ms milliseconds; 0 or less only yields.
void SleepMs(int ms);

// Test seam: while a fixed clock is set, every reading returns its values.
using FixedClock = ClockReading;
void SetFixedClock(const FixedClock& clock);
void ClearFixedClock();

}  // namespace trelvik::platform
