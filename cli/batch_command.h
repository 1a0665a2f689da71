// `trelvik batch`: synthetic records from many workers, with live progress and a summary.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "batch/ramp_repeat.h"
#include "cli/common.h"
#include "cli/metrics_endpoint.h"
#include "cli/shard.h"
#include "platform/sockets.h"

namespace CLI {
class App;
}  // namespace CLI

namespace trelvik::cli {

struct BatchArgs {
  Endpoint target;
  std::optional<Source> source;  // --bind
  int threads = 10;              // workers: one more than this
  int intervalMs = 5;
  double durationSeconds = 0.0;  // 0: no time limit
  std::uint64_t count = 0;       // 0: no count limit
  enum class Pacing { kInterval, kRate, kMax };
  Pacing pacing = Pacing::kInterval;
  double ratePerSecond = 0.0;
  // --send-path; none: auto (segmented where the system has it, else batched).
  std::optional<platform::SendPath> sendPath;
  bool json = false;
  bool csv = false;
  double reportSeconds = 0.0;  // 0: no interval reports
  // Replay: each line of the file (or standard input, "-") one datagram.
  std::optional<std::string> fromFile;
  bool loop = false;
  bool gzip = false;
  std::string plotPath;  // empty: no chart
  // --shard, else the one the engine's environment names; nullopt: the whole load.
  std::optional<Shard> shard;
  // Not empty: the engine variables that were there and not taken, and why (printed once).
  std::string shardNote;
  // --start-at: when the workers start, in Unix seconds; nullopt: at once.
  std::optional<double> startAt;
  // --start-tolerance: how late after --start-at the first send may be (the summary says).
  double startTolerance = 0.1;
  // --ramp: the rates of the capacity search's steps, run in turn (empty: no search).
  std::vector<double> rampRates;
  double stepSeconds = 5.0;
  double maxLoss = 0.001;  // a fraction: --max-loss 0.1 (percent)
  bool earlyStop = true;
  std::size_t repeat = 1;  // --repeat: each --ramp rate this many times
  batch::RepeatOrder repeatOrder = batch::RepeatOrder::kInterleaved;
  bool quiet = false;  // no notes on standard error
  std::string manifestPath;  // --manifest; empty: none
  MetricsArgs metrics;  // --metrics, --metrics-linger
};

// Declares `batch` and its options on app. Once app has parsed a `batch` command line, args is
// complete.
CLI::App* AddBatchCommand(CLI::App& app, BatchArgs& args);
int RunBatch(const BatchArgs& args, Io& io);

}  // namespace trelvik::cli
