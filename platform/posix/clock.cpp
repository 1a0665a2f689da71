#include "platform/clock.h"

#include <sched.h>
#include <time.h>

#include <cerrno>

#include "platform/detail/system.h"

namespace trelvik::platform {

namespace detail {

LocalTime SystemLocalNow() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  tm local{};
  localtime_r(&now.tv_sec, &local);
  return {local.tm_year + 1900,
          local.tm_mon + 1,
          local.tm_mday,
          local.tm_hour,
          local.tm_min,
          local.tm_sec,
          static_cast<int>(now.tv_nsec / 1000000)};
}

std::uint32_t SystemCalendarSeconds() {
  return static_cast<std::uint32_t>(time(nullptr));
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
