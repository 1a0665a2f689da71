// What the receivers have counted: the live line, the chart and the summary read it.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

namespace trelvik::receive {

// Taken while the receivers run, its members may be a batch apart; once they have ended it is
// exact.
struct Snapshot {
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

  Snapshot& operator+=(const Snapshot& other);
  [[nodiscard]] double arrivalSeconds() const;
  // Over the time datagrams arrived, first to last.
  [[nodiscard]] double ratePerSecond() const;
};

}  // namespace trelvik::receive
