// One shard of a load that several `batch` processes share: which one it is, and its exact
// part of the rate, the count and a replay's lines.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "batch/replay_lines.h"

namespace trelvik::cli {

inline constexpr std::uint32_t kMaxShards = 10000;

struct Shard {
  std::uint32_t index = 0;  // 0-based, below count
  std::uint32_t count = 1;  // 1 to kMaxShards

  friend bool operator==(const Shard&, const Shard&) = default;
};

// "I/N" with decimal digits only; nullopt with a problem that says what is wrong.
std::optional<Shard> ParseShard(std::string_view text, std::string& problem);
// "I/N".
std::string FormatShard(const Shard& shard);

// The shard's part of a whole total: total / N each, one more for each of the lowest
// total % N indices, so that the parts add up to the total.
std::uint64_t ShardPart(std::uint64_t total, const Shard& shard);
// The same for a rate: its whole part split as above, the fraction to shard 0.
double ShardRate(double total, const Shard& shard);
// Lines index, index + count, index + 2 count, ... of all.
ReplayLines ShardLines(const ReplayLines& all, const Shard& shard);

// The value of an environment variable; nullopt when it is not set.
using EnvironmentReader = std::function<std::optional<std::string>(const char* name)>;

// The shard an engine's environment names: JOB_COMPLETION_INDEX with TRELVIK_SHARDS (a
// Kubernetes Indexed Job), else, in a step that srun started (SLURM_STEP_ID), SLURM_PROCID
// with SLURM_STEP_NUM_TASKS. An empty value counts as unset.
struct ShardLookup {
  std::optional<Shard> shard;  // nullopt: none named (or a problem)
  std::string problem;         // not empty: the environment names half a shard, or a bad one
  std::string note;            // not empty: Slurm's variables outside a step, and why not taken
};
ShardLookup ShardFromEnvironment(const EnvironmentReader& read);

}  // namespace trelvik::cli
