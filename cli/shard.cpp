#include "cli/shard.h"

#include <cmath>

#include "cli/number.h"

namespace trelvik::cli {

namespace {

// A whole number as every option writes one (cli/number.h); one past kMaxShards stands for any
// larger, so that the range is named. nullopt when the text is no whole number.
std::optional<std::uint32_t> SmallWhole(std::string_view text) {
  const WholeReading number = ReadWhole(text, 0, kMaxShards);
  if (number.problem == NumberProblem::kAbove) return kMaxShards + 1;
  if (number.problem != NumberProblem::kNone) return std::nullopt;
  return static_cast<std::uint32_t>(number.value);
}

// The problem with an index and a count that are both whole numbers; empty when none.
std::string RangeProblem(std::uint32_t index, std::uint32_t count) {
  if (count < 1 || count > kMaxShards) {
    return "the number of shards must be 1 to " + std::to_string(kMaxShards);
  }
  // Comes after the check of the count, so a count of 0 is reported as such and not as an index
  // too high.
  if (index >= count) {
    return "the shard index counts from 0 and must be below " + std::to_string(count);
  }
  return {};
}

std::optional<std::string> Value(const EnvironmentReader& read, const char* name) {
  std::optional<std::string> value = read(name);
  if (value && value->empty()) return std::nullopt;
  return value;
}

// One engine's pair of variables.
ShardLookup FromPair(const EnvironmentReader& read, const char* indexName, const char* countName) {
  const std::optional<std::string> index = Value(read, indexName);
  const std::optional<std::string> count = Value(read, countName);
  ShardLookup found;
  // Neither variable set is no problem: the empty result lets the caller try another pair.
  if (!index && !count) return found;
  if (!index || !count) {
    found.problem = std::string(index ? indexName : countName) + " is set but " +
                    (index ? countName : indexName) +
                    " is not: give both, or the shard as --shard I/N";
    return found;
  }
  const std::optional<std::uint32_t> i = SmallWhole(*index);
  const std::optional<std::uint32_t> n = SmallWhole(*count);
  // When both values are bad the message names the index variable.
  if (!i || !n) {
    found.problem = std::string(i ? countName : indexName) + "=" + (i ? *count : *index) +
                    " is not a whole number up to " + std::to_string(kMaxShards);
    return found;
  }
  if (std::string problem = RangeProblem(*i, *n); !problem.empty()) {
    found.problem =
        std::string(indexName) + "=" + *index + ", " + countName + "=" + *count + ": " + problem;
    return found;
  }
  found.shard = Shard{*i, *n};
  return found;
}

}  // namespace

std::optional<Shard> ParseShard(std::string_view text, std::string& problem) {
  // Splits at the first slash. In "1/2/3" the second part is "2/3", which SmallWhole refuses for
  // its slash.
  const std::size_t slash = text.find('/');
  const std::optional<std::uint32_t> index =
      slash == std::string_view::npos ? std::nullopt : SmallWhole(text.substr(0, slash));
  const std::optional<std::uint32_t> count =
      slash == std::string_view::npos ? std::nullopt : SmallWhole(text.substr(slash + 1));
  if (!index || !count) {
    problem = "give the shard as I/N, two whole numbers: 0/4 is the first of 4";
    return std::nullopt;
  }
  problem = RangeProblem(*index, *count);
  if (!problem.empty()) return std::nullopt;
  return Shard{*index, *count};
}

std::string FormatShard(const Shard& shard) {
  return std::to_string(shard.index) + "/" + std::to_string(shard.count);
}

std::uint64_t ShardPart(std::uint64_t total, const Shard& shard) {
  // 10 over 4 shards is 2 each with 2 left over, so the shards take 3, 3, 2 and 2.
  return total / shard.count + (shard.index < total % shard.count ? 1 : 0);
}

double ShardRate(double total, const Shard& shard) {
  // 10.5 over 4 shards becomes 3.5, 3, 2 and 2: the whole part is split by ShardPart and shard 0
  // adds the 0.5.
  const double whole = std::floor(total);
  // Rates beyond what a count can hold are as good as unlimited; each shard keeps its share.
  if (!(whole < 1e18)) return total / shard.count;
  const double part = static_cast<double>(ShardPart(static_cast<std::uint64_t>(whole), shard));
  return shard.index == 0 ? part + (total - whole) : part;
}

ReplayLines ShardLines(const ReplayLines& all, const Shard& shard) {
  ReplayLines lines;
  for (std::size_t i = shard.index; i < all.size(); i += shard.count) {
    lines.Append(all[i]);
    lines.Finish();
  }
  return lines;
}

ShardLookup ShardFromEnvironment(const EnvironmentReader& read) {
  ShardLookup kubernetes = FromPair(read, "JOB_COMPLETION_INDEX", "TRELVIK_SHARDS");
  if (kubernetes.shard || !kubernetes.problem.empty()) return kubernetes;
  // Slurm sets SLURM_PROCID (and SLURM_NTASKS) in the batch script itself, where one process
  // runs, not one per task: only a step that srun started, which has a step id and its own
  // task count, is one task among several.
  if (Value(read, "SLURM_STEP_ID") || Value(read, "SLURM_STEP_NUM_TASKS")) {
    return FromPair(read, "SLURM_PROCID", "SLURM_STEP_NUM_TASKS");
  }
  ShardLookup outside;
  for (const char* name : {"SLURM_PROCID", "SLURM_NTASKS"}) {
    if (!Value(read, name)) continue;
    outside.note = std::string(name) +
                   " is set, but this is not a step started by srun (no SLURM_STEP_ID): the "
                   "Slurm variables are not taken and the whole load is sent; run it under srun "
                   "for one shard per task, or give --shard I/N";
    break;
  }
  return outside;
}

}  // namespace trelvik::cli
