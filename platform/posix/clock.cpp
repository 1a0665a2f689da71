// POSIX clock: one CLOCK_REALTIME reading per call, the local time kept per thread and second.
#include "platform/clock.h"

#include <sched.h>
#include <time.h>

#include <cerrno>

#include "platform/detail/system.h"

namespace trelvik::platform {

namespace detail {

ClockReading SystemReadClock() {
  // localtime_r takes a process-wide lock, so each thread converts once per second.
  struct Second {
    bool valid = false;
    time_t seconds = 0;
    LocalTime local;
  };
  thread_local Second last;

  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  if (!last.valid || last.seconds != now.tv_sec) {
    tm local{};
    localtime_r(&now.tv_sec, &local);
    last = {true,
            now.tv_sec,
            {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
             local.tm_sec, 0}};
  }
  ClockReading reading{last.local, static_cast<std::uint32_t>(now.tv_sec)};
  reading.local.millisecond = static_cast<int>(now.tv_nsec / 1000000);
  return reading;
}

}  // namespace detail

void SleepMs(int ms) {
  if (ms <= 0) {
    sched_yield();
    return;
  }
  timespec remaining{ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
  while (nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
  }
}

}  // namespace trelvik::platform
