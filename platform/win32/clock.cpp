// Windows clock: one system-time reading per call, the local time kept per thread and second.
#include "platform/clock.h"

#include <windows.h>

#include <cstdint>

#include "platform/detail/system.h"

namespace trelvik::platform {

namespace detail {

namespace {

// 100 ns ticks from 1601-01-01 to 1970-01-01.
constexpr std::int64_t kUnixEpochTicks = 116444736000000000LL;
constexpr std::int64_t kTicksPerSecond = 10000000;

LocalTime LocalOfSecond(std::int64_t unixSeconds) {
  const std::uint64_t ticks =
      static_cast<std::uint64_t>(unixSeconds * kTicksPerSecond + kUnixEpochTicks);
  FILETIME utcFile{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
  SYSTEMTIME utc{};
  SYSTEMTIME local{};
  if (!FileTimeToSystemTime(&utcFile, &utc) ||
      !SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local)) {
    GetLocalTime(&local);
  }
  return {local.wYear, local.wMonth, local.wDay, local.wHour, local.wMinute, local.wSecond, 0};
}

}  // namespace

ClockReading SystemReadClock() {
  // The time-zone conversion is the costly part, so each thread does it once per second.
  struct Second {
    bool valid = false;
    std::int64_t seconds = 0;
    LocalTime local;
  };
  thread_local Second last;

  FILETIME now{};
  GetSystemTimeAsFileTime(&now);
  const std::int64_t ticks =
      static_cast<std::int64_t>((static_cast<std::uint64_t>(now.dwHighDateTime) << 32) |
                                now.dwLowDateTime) -
      kUnixEpochTicks;
  const std::int64_t seconds = ticks / kTicksPerSecond;
  if (!last.valid || last.seconds != seconds) last = {true, seconds, LocalOfSecond(seconds)};
  ClockReading reading{last.local, static_cast<std::uint32_t>(seconds)};
  reading.local.millisecond = static_cast<int>(ticks % kTicksPerSecond / 10000);
  return reading;
}

}  // namespace detail

void SleepMs(int ms) {
  Sleep(ms <= 0 ? 0 : static_cast<DWORD>(ms));
}

}  // namespace trelvik::platform
