#include "platform/clock.h"

#include <windows.h>
// After windows.h, which it needs.
#include <timeapi.h>

#include <ctime>

#include "platform/detail/system.h"

namespace trelvik::platform {

namespace detail {

LocalTime SystemLocalNow() {
  SYSTEMTIME now{};
  GetLocalTime(&now);
  return {now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond, now.wMilliseconds};
}

std::uint32_t SystemCalendarSeconds() {
  return static_cast<std::uint32_t>(std::time(nullptr));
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
