#include <csignal>

#include "platform/console.h"
#include "platform/detail/system.h"

namespace trelvik::platform {

namespace {

// Written from a signal handler, so it must be lock-free.
std::atomic<int> g_stopSignal{0};
static_assert(std::atomic<int>::is_always_lock_free);

void OnStopSignal(int signalNumber) {
  int none = 0;
  g_stopSignal.compare_exchange_strong(none, signalNumber);
  std::signal(signalNumber, SIG_DFL);
}

}  // namespace

const std::atomic<int>& InstallStopSignals() {
  // Until the handlers are in, a stop signal ends the process as it would without them.
  detail::SystemReadyThreadForSignals();
  std::signal(SIGINT, OnStopSignal);
  std::signal(SIGTERM, OnStopSignal);
#ifdef SIGBREAK
  std::signal(SIGBREAK, OnStopSignal);
#endif
  return g_stopSignal;
}

}  // namespace trelvik::platform
