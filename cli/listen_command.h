// `trelvik listen`: receives datagrams, verifies them and counts what they hold.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "cli/common.h"

namespace CLI {
class App;
}  // namespace CLI

namespace trelvik::cli {

struct ListenArgs {
  Endpoint local;                // port 0: the system picks one
  double durationSeconds = 0.0;  // 0: no time limit
  std::uint64_t count = 0;       // 0: no count limit
  int receivers = 0;             // receiving threads; 0: DefaultReceivers()
  bool print = false;            // receives on one thread, so lines come in arrival order
  bool json = false;
  bool csv = false;
  double reportSeconds = 0.0;  // 0: no interval reports
  std::string plotPath;        // empty: no chart
};

// The receiving threads when none are asked for: enough for a million records a second on the
// machines measured, fewer on small machines.
int DefaultReceivers();
inline constexpr int kMaxReceivers = 64;

// What the receivers have counted so far: the live line, the chart and the summary read it.
// Taken while they run, its members may be a batch apart; once they have ended it is exact.
struct ListenSnapshot {
  std::uint64_t received = 0;
  std::uint64_t bytes = 0;
  std::uint64_t zlibStreams = 0;
  std::uint64_t zlibInflated = 0;
  std::uint64_t jsonObjects = 0;
  std::uint64_t empty = 0;
  std::uint64_t invalid = 0;
  // When the first and the last datagram arrived, on the steady clock.
  std::optional<std::chrono::steady_clock::time_point> firstArrival;
  std::optional<std::chrono::steady_clock::time_point> lastArrival;
  std::optional<std::uint64_t> dropped;  // the system's count, where it keeps one

  ListenSnapshot& operator+=(const ListenSnapshot& other);
  [[nodiscard]] double arrivalSeconds() const;
  // Over the time datagrams arrived, first to last.
  [[nodiscard]] double ratePerSecond() const;
};

// Declares `listen` and its options on app. Once app has parsed a `listen` command line, args
// is complete.
CLI::App* AddListenCommand(CLI::App& app, ListenArgs& args);
int RunListen(const ListenArgs& args, Io& io);

}  // namespace trelvik::cli
