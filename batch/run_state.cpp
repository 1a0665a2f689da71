#include "batch/run_state.h"

#include "platform/clock.h"

namespace trelvik {

RunState& ProcessRunState() {
  // Never destroyed: detached workers may still run while the process exits.
  static RunState* const state = new RunState;
  return *state;
}

bool WaitForWorkers(RunState& state, int timeoutMs) {
  for (int waited = 0; state.g_nLiveWorkers.load(std::memory_order_acquire) > 0; ++waited) {
    if (timeoutMs >= 0 && waited >= timeoutMs) return false;
    platform::SleepMs(1);
  }
  return true;
}

}  // namespace trelvik
