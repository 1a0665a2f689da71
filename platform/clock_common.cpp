#include <atomic>
#include <mutex>

#include "platform/clock.h"
#include "platform/detail/system.h"

namespace trelvik::platform {
namespace {

// The flag keeps the common path free of the lock.
std::atomic<bool> gFixed{false};
std::mutex gFixedLock;
FixedClock gFixedClock;

}  // namespace

void SetFixedClock(const FixedClock& clock) {
  std::lock_guard lock(gFixedLock);
  gFixedClock = clock;
  gFixed.store(true, std::memory_order_release);
}

void ClearFixedClock() {
  gFixed.store(false, std::memory_order_release);
}

LocalTime LocalNow() {
  if (gFixed.load(std::memory_order_acquire)) {
    std::lock_guard lock(gFixedLock);
    return gFixedClock.local;
  }
  return detail::SystemLocalNow();
}

std::uint32_t CalendarSeconds() {
  if (gFixed.load(std::memory_order_acquire)) {
    std::lock_guard lock(gFixedLock);
    return gFixedClock.calendarSeconds;
  }
  return detail::SystemCalendarSeconds();
}

}  // namespace trelvik::platform
