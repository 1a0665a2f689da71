// `trelvik batch`: synthetic records from many workers, with live progress and a summary.
#pragma once

#include <cstdint>
#include <string>

#include "cli/common.h"

namespace trelvik::cli {

struct BatchArgs {
  Endpoint target;
  int threads = 10;  // workers: one more than this
  int intervalMs = 5;
  double durationSeconds = 0.0;  // 0: no time limit
  std::uint64_t count = 0;       // 0: no count limit
  enum class Pacing { kInterval, kRate, kMax };
  Pacing pacing = Pacing::kInterval;
  double ratePerSecond = 0.0;
  bool json = false;
  std::string plotPath;  // empty: no chart
};

int RunBatch(const BatchArgs& args, Io& io);

}  // namespace trelvik::cli
