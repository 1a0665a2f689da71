// The manifest of a batch run: what it sent, compact enough to grow with the run's seconds, not
// its datagrams, so that a store can be checked against it afterwards (`trelvik check`).
//
// A generated record is fully determined by its local second and millisecond and the calendar
// second of the same clock reading (every drawn field comes from that second), so all the
// records of one millisecond are the same bytes: the manifest counts them per millisecond. A
// replayed datagram is its line: the manifest counts each line's sends, as runs of lines.
//
// Format, version 1: UTF-8 text, one item a line, fields separated by one space; lines that
// start with "#" are comments. In this order:
//   trelvik-manifest 1
//   kind records|replay
//   shard I/N                     the run's part (0/1: the whole load)
//   target ADDRESS:PORT
//   refused N                     of the datagrams counted below, those the system refused
//   replay BYTES LINES HASH GZIP PATH   replay only: the shard's payloads (its lines, or
//                                 with GZIP 1 their zlib streams): their bytes in all, their
//                                 number and the FNV-1a 64-bit hash of their bytes one after
//                                 another (16 hex digits); then the file's absolute path (the
//                                 rest of the line; "-" for standard input)
//   step K RATE STARTED ENDED     a --ramp step (K from 1; a plain run has none): its rate per
//                                 second and its wall-clock start and end (Unix seconds, with
//                                 milliseconds)
//   second K UNIX DATE TIME ZONE COUNTS
//                                 records: the datagrams of one calendar second (UNIX, Unix
//                                 seconds) of step K (0 without --ramp), whose local time was
//                                 DATE TIME (YYYY-MM-DD hh:mm:ss) in ZONE (+hhmm, local less
//                                 UTC); COUNTS the datagrams of each of its 1000 milliseconds,
//                                 comma-separated, "C*R" standing for R milliseconds of C each
//   lines K FIRST LAST COUNT      replay: in step K, the file's lines FIRST to LAST (from 1;
//                                 of shard I/N the lines I+1, I+1+N, ... between them) were
//                                 each sent COUNT times; lines not named were not sent
//   end DATAGRAMS                 the sum of all counts above: a file cut short has no end
#pragma once

#include <array>
#include <cstdint>
#include <istream>
#include <map>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/clock.h"

namespace trelvik {

inline constexpr int kManifestVersion = 1;

struct ManifestStep {
  std::uint32_t step = 0;  // from 1
  double rate = 0.0;
  double startedAt = 0.0;  // Unix seconds
  double endedAt = 0.0;
};

// The datagrams of one calendar second of one step, per millisecond.
struct ManifestSecond {
  std::uint32_t step = 0;
  std::int64_t unix = 0;
  platform::LocalTime local;  // millisecond 0
  std::array<std::uint32_t, 1000> counts{};
};

// Lines first..last (0-based, of the shard's own sequence) of one step, each sent count times.
struct ManifestLines {
  std::uint32_t step = 0;
  std::uint64_t first = 0;
  std::uint64_t last = 0;
  std::uint64_t count = 0;
};

// The shard's payloads.
struct ManifestReplay {
  std::uint64_t bytes = 0;
  std::uint64_t lines = 0;
  std::uint64_t hash = 0;
  bool gzip = false;
  std::string path;
};

// The contents of a manifest file, as written and as read back.
struct ManifestData {
  bool replay = false;
  std::uint64_t shardIndex = 0;
  std::uint64_t shardCount = 1;
  std::string target;
  std::uint64_t refused = 0;
  ManifestReplay replayFile;
  std::vector<ManifestStep> steps;
  std::vector<ManifestSecond> seconds;  // in order of step, then second
  std::vector<ManifestLines> lines;     // in order of step, then line
  // The sum of the counts.
  [[nodiscard]] std::uint64_t Datagrams() const;
};

void WriteManifest(const ManifestData& data, std::ostream& out);
// False with the reason (and the line's number) in problem for a file of another version, one
// cut short or one that does not read as a manifest. Memory: what the file describes, about
// 4 kB per second of records.
bool ReadManifest(std::istream& in, ManifestData& data, std::string& problem);

// FNV-1a, 64 bits, continued from hash.
std::uint64_t Fnv1a(const char* data, std::size_t size,
                    std::uint64_t hash = 0xcbf29ce484222325ull);

class ManifestTally;

// What the workers of a run report, gathered under a lock: each worker tallies on its own and
// hands over a second's counts once the second is over, so the send loop only counts.
class ManifestCounts {
 public:
  // The step that the start from now on belongs to (0: not a --ramp run); a --ramp run has one
  // start a step, so each step opens a new one.
  void SetStep(std::uint32_t step);
  // Replay: the start's tickets [0, tickets) were claimed (ticket t being line t modulo the
  // shard's line count), each worker says so as it ends and the largest counts; a hole is
  // claimed tickets left unsent at the stop.
  void ReplayClaimed(std::uint64_t tickets);
  void ReplayHole(std::uint64_t first, std::uint64_t count);

  // Fills data's seconds and lines (lineCount: the shard's own lines of a replay).
  void Into(ManifestData& data, std::uint64_t lineCount) const;

 private:
  friend class ManifestTally;
  void Add(std::uint32_t step, std::uint32_t calendarSeconds, const platform::LocalTime& local,
           const std::array<std::uint32_t, 1000>& counts);

  mutable std::mutex lock_;
  std::uint32_t step_ = 0;
  // By step, then calendar second.
  std::map<std::pair<std::uint32_t, std::uint32_t>, ManifestSecond> seconds_;
  struct ReplayStart {
    std::uint32_t step = 0;
    std::uint64_t tickets = 0;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> holes;  // first, count
  };
  std::vector<ReplayStart> replayStarts_{ReplayStart{}};  // the last is the current one
};

// One worker's counts of the records it sent, per millisecond of the current second; handed
// over when the second changes and when the tally goes.
class ManifestTally {
 public:
  explicit ManifestTally(ManifestCounts& counts);
  ~ManifestTally();
  ManifestTally(const ManifestTally&) = delete;
  ManifestTally& operator=(const ManifestTally&) = delete;

  // n records of that clock reading were sent.
  void Add(const platform::ClockReading& reading, std::uint32_t n = 1) {
    if (reading.calendarSeconds != seconds_ || !open_) Turn(reading);
    const int ms = reading.local.millisecond;
    millis_[static_cast<std::size_t>(ms < 0 ? 0 : ms > 999 ? 999 : ms)] += n;
  }

 private:
  void Turn(const platform::ClockReading& reading);
  void Flush();

  ManifestCounts& counts_;
  std::uint32_t step_;
  bool open_ = false;
  std::uint32_t seconds_ = 0;
  platform::LocalTime local_;
  std::array<std::uint32_t, 1000> millis_{};
};

}  // namespace trelvik
