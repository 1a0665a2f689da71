// What `trelvik batch` works out before anything is sent: the target resolved, the sources
// checked, the replay read (this shard's lines only), the shard's part, and from them the run's
// settings. Each step that can fail returns its failure; RunBatch prints it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "batch/run.h"
#include "cli/batch_command.h"
#include "cli/common.h"
#include "cli/wall_time.h"

namespace trelvik::cli {

// Who reports: the target, the workers and the shard, the same on every record of a run.
struct Reporter {
  std::string where;
  int workers = 0;
  std::string shard;  // "I/N"
  bool sharded = false;
};

// The shard's exact part of what was asked, and what that leaves it to send.
struct ShardLoad {
  std::uint64_t count = 0;  // 0: no count limit
  double rate = 0.0;        // with --rate R
  bool nothing = false;     // the part is empty: the shard sends nothing
  std::string why;          // for nothing: which part
};

struct BatchSetup {
  batch::RunSettings settings;
  Reporter who;
  ShardLoad load;
  // One reading of both clocks: --start-at into the steady clock, the run's instants back.
  ClockPair clocks;
};

// The target and the workers' sources.
std::optional<BatchSetup> PrepareTarget(const BatchArgs& args, Failure& failure);
// The replay (from io's standard input for "-") and the shard's part.
bool PrepareLoad(const BatchArgs& args, Io& io, BatchSetup& setup, Failure& failure);

}  // namespace trelvik::cli
