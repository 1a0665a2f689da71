// What `merge` reads: the records of one input (a shard's `batch --json` output, or a
// `listen --json` output), and their figures checked one by one, so that whatever an input
// holds is either read or named with its line.
#pragma once

#include <json/value.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/shard.h"
#include "cli/wall_time.h"
#include "platform/file.h"

namespace trelvik::cli {

// What one input holds: its last summary and its last failure record, with their lines, and
// every line that opens like a record but cannot be read as one.
struct MergeInput {
  std::string name;     // the file, or "standard input"
  Json::Value summary;  // null: none
  std::size_t summaryLine = 0;
  std::string error;  // the last error record's message; empty: none
  std::vector<std::string> problems;

  // "NAME line N".
  [[nodiscard]] std::string At(std::size_t line) const;
};

// Up to size bytes of an input; got is 0 only at its end.
using ReadSomeBytes =
    std::function<platform::FileStatus(char* buffer, std::size_t size, std::size_t& got)>;

// Reads the input to its end into input. Lines that do not open with "{" (text a log collector
// put between the records) are passed over, and so are objects without a "record" member.
platform::FileStatus ReadMergeInput(const ReadSomeBytes& read, MergeInput& input);

// The figures of one shard's summary. A figure that is missing where a batch summary always
// has it, or is not of its kind (a negative, fractional or text count), is a problem named with
// the input and line; it then counts as unknown.
struct ShardRun {
  std::string input;
  std::size_t line = 0;
  Shard shard;
  std::uint64_t sent = 0;
  std::uint64_t refused = 0;
  std::uint64_t unreachable = 0;
  std::optional<std::uint64_t> dropped;
  double elapsed = 0.0;
  std::optional<WallSeconds> started;
  std::optional<WallSeconds> ended;
  std::string stoppedBy;
  std::string problem;
  std::vector<std::string> sources;
  std::optional<std::uint64_t> countAsked;
  std::optional<std::uint64_t> countPart;
  std::optional<double> rateAsked;
  std::optional<bool> complete;  // false: a signal ended a run given --count or --duration
  std::string signal;            // the signal that ended it; empty: none named
  std::optional<double> startLate;
  std::optional<double> startTolerance;
  bool figuresRead = true;               // false: a figure the checks need is unknown
  std::optional<std::uint64_t> arrived;  // with --listen: from its sources
};

// The shard's run; nullopt, with a problem, when the summary names no shard. Problems with its
// figures go to problems.
std::optional<ShardRun> ReadShardRun(const MergeInput& input, std::vector<std::string>& problems);

// What a listener received, from its summary.
struct Arrivals {
  std::string input;
  std::vector<std::pair<std::string, std::uint64_t>> perSource;  // sorted by source
  std::uint64_t received = 0;
  std::optional<std::uint64_t> dropped;
  bool droppedExact = true;                  // false: the least lost (coalesced receives)
  std::uint64_t unlisted = 0;                // from senders past the listener's table
  std::optional<std::uint64_t> sourceLimit;  // how many senders that table keeps
  std::optional<double> arrivalSeconds;      // from the first datagram to the last
};

// nullopt, with the problem, when the input holds no listen summary or one that cannot be read.
std::optional<Arrivals> ReadArrivals(const MergeInput& input, std::vector<std::string>& problems);

}  // namespace trelvik::cli
