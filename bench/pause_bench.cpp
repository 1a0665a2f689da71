// How long a batch worker's pause really lasts: platform::SleepMs against the standard
// library's sleep (the system's plain sleep, tick-bound on Windows), interleaved rounds.
// Usage: pause_bench [ROUNDS]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "platform/clock.h"

namespace {

using Clock = std::chrono::steady_clock;

template <typename Sleep>
double MeanMs(int ms, int count, Sleep sleep) {
  const auto start = Clock::now();
  for (int i = 0; i < count; ++i) sleep(ms);
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count() / count;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
  std::printf("%8s %12s %12s %8s\n", "pause", "SleepMs", "sleep_for", "ratio");
  for (const int ms : {1, 2, 5, 10, 20}) {
    const int count = 200 / ms + 10;
    double ours = 0;
    double plain = 0;
    for (int round = 0; round < rounds; ++round) {
      ours += MeanMs(ms, count, trelvik::platform::SleepMs);
      plain += MeanMs(ms, count,
                      [](int n) { std::this_thread::sleep_for(std::chrono::milliseconds(n)); });
    }
    ours /= rounds;
    plain /= rounds;
    std::printf("%6d ms %9.3f ms %9.3f ms %8.3f\n", ms, ours, plain, ours / plain);
  }
  return 0;
}
