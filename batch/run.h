// A load from typed settings to a typed ending: the workers of each start (a --ramp run has one
// start a step), the stop rules, the shard's part, the common start, the drop watch and its
// settling, the send path taken, and the figures at any moment. The front ends start it, read
// its figures and print its ending; nothing else knows how a load runs.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "batch/batch_send.h"
#include "batch/drop_watch.h"
#include "batch/end_reason.h"
#include "batch/manifest.h"
#include "batch/ramp_repeat.h"
#include "batch/ramp_search.h"
#include "batch/replay_lines.h"
#include "batch/run_state.h"
#include "platform/sockets.h"

namespace trelvik::batch {

using Clock = std::chrono::steady_clock;

// The signal that asked the run to stop.
enum class StopSignal { kNone, kInterrupt, kTerminate };
// "SIGINT", "SIGTERM"; "" for none.
const char* Name(StopSignal signal);
// The shells' exit code for a process a signal ended: 130, 143; 0 for none.
int ExitCode(StopSignal signal);

// The path the datagrams go by, decided once for the run: the window's pause loop sends one at
// a time; paced and flat-out runs take the path asked, or segmented where the system has it
// (else batched).
platform::SendPath PathFor(BatchOptions::Pacing pacing, std::optional<platform::SendPath> asked);
// As a figure names it: the path, or "batched (segmented refused)" once a socket refused.
std::string SendPathText(platform::SendPath path, int refusals);

// What the run has done by a moment.
struct Figures {
  double elapsed = 0.0;  // seconds of sending since the (first) start
  std::uint64_t sent = 0;
  std::uint64_t refused = 0;
  std::uint64_t unreachable = 0;
  std::optional<std::uint64_t> dropped;  // the local watch; nullopt: no receiver seen here
  // False where dropped may be only the least dropped: segmented sends reach a receiver that
  // coalesces as whole packets, and it counts a dropped one once (up to 64 datagrams).
  bool droppedExact = true;
  std::string sendPath;    // SendPathText
  int segmentRefusal = 0;  // the system error of a refused segmented send
};

// Everything a run is given. The replay's lines and the source list are the run's own, kept
// alive by the workers that use them.
struct RunSettings {
  BatchSettings target;
  BatchOptions::Pacing pacing = BatchOptions::Pacing::kInterval;
  double ratePerSecond = 0.0;  // the shard's part of --rate (kRate)
  std::uint64_t count = 0;     // the shard's part of --count; 0: no count limit
  double durationSeconds = 0.0;
  bool countAsked = false;  // --count was given (so a signal before it is an early end)
  std::optional<platform::IpEndpoint> source;
  std::optional<platform::SendPath> sendPath;  // asked; nullopt: auto
  std::shared_ptr<const ReplayLines> replay;   // null: fresh records
  bool replayLoop = false;
  // The common start; nullopt: at once. A start already past starts at once.
  std::optional<Clock::time_point> startAt;
  // --ramp: the rates of the steps, each run for stepSeconds (empty: one start).
  std::vector<double> rampRates;
  double stepSeconds = 5.0;
  double maxLoss = 0.001;  // a fraction
  bool earlyStop = true;
  // --repeat: every rate this many times, in this order (1: the plain ramp).
  std::size_t rampRepeat = 1;
  RepeatOrder rampOrder = RepeatOrder::kInterleaved;
  // Polled at every look: a signal that asks the run to end.
  std::function<StopSignal()> signalled;
  // The state the workers count into; null: one of the run's own for each start.
  std::shared_ptr<RunState> state;
  // False: the workers run on after the Run has gone, until the state's stop flag (the
  // window's Cancel); true: the Run's end stops them.
  bool stopOnEnd = true;
  // Where each worker writes its start line; nullptr: nowhere.
  std::FILE* greeting = nullptr;
  // --manifest: where the workers count what they send (each --ramp step its own); null: none.
  std::shared_ptr<ManifestCounts> manifest;
};

// Called on the thread that waits, at every look (every 1 to 10 ms) and as steps go.
class RunObserver {
 public:
  virtual ~RunObserver() = default;
  // Before the common start, about ten times a second: how long is left.
  virtual void Waiting(double /*secondsLeft*/) {}
  // A look while the workers send; now is the steady clock's reading of it.
  virtual void Looked(Clock::time_point /*now*/) {}
  // --ramp: step (from 1) at rate starts now, or has ended with its result and the run's
  // figures at its stop.
  virtual void StepStarting(std::size_t /*step*/, double /*rate*/) {}
  virtual void StepEnded(const StepResult& /*step*/, const Figures& /*total*/) {}
};

// How a run ended.
struct Ending {
  EndReason reason = EndReason::kEnd;
  StopSignal signal = StopSignal::kNone;
  // A signal came before the start: nothing was sent.
  bool beforeStart = false;
  // Every worker ended within the wait after the stop.
  bool workersEnded = true;
  double waitSeconds = 0.0;
  Figures final;
  // Measured: the first datagram's send and the stop; nullopt when nothing was sent.
  std::optional<Clock::time_point> startedAt;
  std::optional<Clock::time_point> endedAt;
  RampOutcome ramp;  // --ramp only
  // The run was asked for a count or a duration and ended at it (nullopt: neither was asked).
  [[nodiscard]] std::optional<bool> complete(const RunSettings& settings) const;
};

class Run {
 public:
  // A worker in its longest pause (1000 ms) ends well within this.
  static constexpr int kWorkerEndTimeoutMs = 30000;

  explicit Run(RunSettings settings);
  // Tells workers still sending to stop; they end on their own, keeping what they use.
  ~Run();
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;

  [[nodiscard]] const RunSettings& settings() const { return settings_; }
  // The path the workers take (before any socket refused it).
  [[nodiscard]] platform::SendPath path() const { return path_; }
  // Whether the receivers' drops are watched here (the target is on this machine).
  [[nodiscard]] bool watching() const { return watch_.available(); }
  // Where the workers send from, as their sockets were bound.
  [[nodiscard]] std::vector<platform::IpEndpoint> Sources() const;

  // Starts the workers (the first step's, with --ramp); they wait for the common start.
  void Start();
  // The figures now; safe from any thread. withDrops: read the drop watch too (it reads the
  // system's socket table, which costs more than the counters).
  Figures Now(bool withDrops = true) const;
  // Asks the run to end at its next look, as a signal would; safe from any thread.
  void Stop(StopSignal signal = StopSignal::kInterrupt);
  // Watches the run on this thread until a stop rule ends it, then stops the workers, settles
  // the drop count and says how it ended.
  Ending Wait(RunObserver& observer);

 private:
  // What the workers of one start touch; they share it with the run.
  struct Shared {
    std::shared_ptr<RunState> state = std::make_shared<RunState>();
    std::shared_ptr<SourceList> sources;
    std::shared_ptr<const ReplayLines> replay;
    std::shared_ptr<ManifestCounts> manifest;
  };
  struct Launched {
    std::shared_ptr<Shared> shared;
    Clock::time_point origin;
    Figures base;  // what the earlier steps had done
  };

  void Launch(double ratePerSecond, Clock::time_point origin, const Figures& base);
  bool WaitForStart(RunObserver& observer, Ending& ending);
  EndReason Watch(RunObserver& observer, double durationSeconds);
  std::optional<EndReason> StopNow(std::uint64_t sent, int live, double elapsed,
                                   double durationSeconds) const;
  void StopWorkers(Ending& ending);
  void SettleDrops(Figures& final) const;
  std::optional<StepResult> RunStep(std::size_t step, double rate, RunObserver& observer,
                                    Ending& ending);
  void WaitRamp(RunObserver& observer, Ending& ending);
  StopSignal Signalled() const;
  Figures FiguresOf(const Launched& start, Clock::time_point when, bool withDrops) const;

  RunSettings settings_;
  platform::SendPath path_;
  mutable std::mutex lock_;  // guards start_, the drop watch and its last reading
  mutable DropWatch watch_;
  mutable std::optional<std::uint64_t> lastDropped_;
  Launched start_;
  std::shared_ptr<SourceList> allSources_ = std::make_shared<SourceList>();
  std::atomic<int> stopAsked_{0};  // a StopSignal
  Clock::time_point runOrigin_;    // the first start: elapsed counts from it
};

// The window's batch: its texts read as the window reads them (WindowSettings) into a start of
// the window's own state, so the counts go on across starts and its Cancel (the state's stop
// flag) ends every worker; nothing waits for them here.
void StartWindowBatch(RunState& state, std::uint32_t dwAddress, std::u16string_view strPort,
                      std::u16string_view strThreadCount, std::u16string_view strInterval);

}  // namespace trelvik::batch
