// What a running batch has done by a moment: the figures of one report, read by the live line,
// the reports, the summary and the metrics.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace trelvik::cli {

struct Figures {
  double elapsed = 0.0;
  std::uint64_t sent = 0;
  std::uint64_t refused = 0;
  std::uint64_t unreachable = 0;
  std::optional<std::uint64_t> dropped;  // the local watch
  std::string sendPath;                  // as SendPathText names it
  int segmentRefusal = 0;                // the system error of a refused segmented send
};

}  // namespace trelvik::cli
