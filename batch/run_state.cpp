#include "batch/run_state.h"

#include <chrono>

#include "platform/clock.h"

namespace trelvik {

RunState& ProcessRunState() {
  // Never destroyed: detached workers may still run while the process exits.
  static RunState* const state = new RunState;
  return *state;
}

bool WaitForWorkers(RunState& state, int timeoutMs) {
  // Timed by the clock, not by counting naps: on a loaded machine a nap of 1 ms takes longer.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (state.g_nLiveWorkers.load(std::memory_order_acquire) > 0) {
    if (timeoutMs >= 0 && std::chrono::steady_clock::now() >= deadline) return false;
    platform::SleepMs(1);
  }
  return true;
}

}  // namespace trelvik
