#include "platform/clock.h"

#include <windows.h>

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

void SleepMs(int ms) {
  Sleep(ms <= 0 ? 0 : static_cast<DWORD>(ms));
}

}  // namespace trelvik::platform
