// The datagrams of `batch --from-file`: one a line, read with a bound and checked before
// anything is sent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "batch/replay_lines.h"
#include "platform/file.h"

namespace trelvik::cli {

// Where the bytes come from, as File::ReadSome: got is 0 only at the end of the input.
using ReadSomeFunction =
    std::function<platform::FileStatus(char* buffer, std::size_t size, std::size_t& got)>;

// The most a replay may hold in memory: its payloads' bytes plus 4 bytes a line (2 GiB). The
// lines stay in memory so that every worker, shard and loop takes them by number. A line costs
// at least what it takes in the file, so a regular file over the limit is refused unread.
inline constexpr std::size_t kReplayMemoryLimit = std::size_t{2} << 30;

struct ReplaySettings {
  std::size_t maxPayload = 0;  // the datagram limit of the target's family
  bool gzip = false;
  std::size_t memoryLimit = kReplayMemoryLimit;
  std::size_t expectedBytes = 0;  // a regular file's size, to take its room at once; 0: unknown
  // A shard keeps only its lines: line k (from 0) when k % shards == shard. The others are
  // checked for their length alone and never held, so a shard takes its own part's memory.
  std::uint32_t shard = 0;
  std::uint32_t shards = 1;
};

enum class ReplayRead {
  kDone,
  kRefused,      // a line that cannot be a datagram, over the memory limit, or no line at all
  kReadFailed,   // problem holds the system's words
  kInterrupted,  // the stop flag of the read was raised
};

// Each line (its bytes without the line feed; a last line without one counts too) becomes one
// datagram, or with gzip the checked zlib stream of it, made as the single send makes it. The
// input is read in bounded parts, so that a line over the limit is refused, with its number,
// as soon as its bytes have come, and an endless input once the memory limit is reached. An
// input with lines, none of them the shard's, is read as done with no lines.
ReplayRead ReadReplay(const ReadSomeFunction& read, const ReplaySettings& settings,
                      ReplayLines& lines, std::string& problem);

}  // namespace trelvik::cli
