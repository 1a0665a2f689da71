/*
 * Answers clock readings from either the fixed clock or the system, choosing in ReadClock so that
 * both narrower getters follow the same choice.
 */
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
  // Raised last, so a reader that sees the flag finds the new clock already stored.
  gFixed.store(true, std::memory_order_release);
}

void ClearFixedClock() {
  gFixed.store(false, std::memory_order_release);
}

ClockReading ReadClock() {
  if (gFixed.load(std::memory_order_acquire)) {
    std::lock_guard lock(gFixedLock);
    return gFixedClock;
  }
  return detail::SystemReadClock();
}

LocalTime LocalNow() {
  return ReadClock().local;
}

std::uint32_t CalendarSeconds() {
  return ReadClock().calendarSeconds;
}

}  // namespace trelvik::platform
