// Windows clock: one system-time reading per call, the local time kept per thread and second.
#include "platform/clock.h"

#include <windows.h>
// After windows.h, which it needs.
#include <timeapi.h>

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

namespace {

#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

// Sleep() ends on the system's timer tick, often 15.6 ms, so a typed 5 ms pause would last 15.6.
// A high-resolution waitable timer (Windows 10 1803 and later) keeps to the millisecond; each
// thread has its own, closed when the thread ends.
class PauseTimer {
 public:
  PauseTimer()
      : handle_(CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION,
                                       TIMER_ALL_ACCESS)) {}
  ~PauseTimer() {
    if (handle_ != nullptr) CloseHandle(handle_);
  }
  PauseTimer(const PauseTimer&) = delete;
  PauseTimer& operator=(const PauseTimer&) = delete;

  // False when there is no such timer here or it failed; the caller sleeps another way.
  bool Wait(int ms) {
    if (handle_ == nullptr) return false;
    LARGE_INTEGER due{};
    due.QuadPart = -10000LL * ms;  // relative, in 100 ns units
    if (!SetWaitableTimer(handle_, &due, 0, nullptr, nullptr, FALSE)) return false;
    return WaitForSingleObject(handle_, INFINITE) == WAIT_OBJECT_0;
  }

 private:
  HANDLE handle_;
};

// Without that timer: the system timer at 1 ms from the first pause on, for the process's life
// (the workers that pause run until it ends).
void RequestFineSystemTimer() {
  static const bool requested = timeBeginPeriod(1) == TIMERR_NOERROR;
  static_cast<void>(requested);
}

}  // namespace

void SleepMs(int ms) {
  if (ms <= 0) {
    Sleep(0);
    return;
  }
  thread_local PauseTimer timer;
  if (timer.Wait(ms)) return;
  RequestFineSystemTimer();
  Sleep(static_cast<DWORD>(ms));
}

}  // namespace trelvik::platform
