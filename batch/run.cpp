#include "batch/run.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "platform/clock.h"

namespace trelvik::batch {

namespace {

// How often the run looks at its limits; short, so a --count run ends close to its last send.
constexpr int kPollMs = 10;
constexpr int kCountPollMs = 1;
// Before a common start, how often the observer hears how long is left.
constexpr double kWaitingEverySeconds = 0.1;
// After the last send, the receiver's drop count is read until it stays put this long, as
// datagrams still in the loopback queue are dropped (or not) a little later.
constexpr int kDropsSettleMs = 100;
constexpr int kDropsSettleLimitMs = 1000;

double Seconds(Clock::duration span) {
  return std::chrono::duration<double>(span).count();
}

std::optional<Clock::time_point> FirstSend(const RunState& state) {
  const std::int64_t at = state.firstSendNs.load(std::memory_order_acquire);
  if (at == 0) return std::nullopt;
  return Clock::time_point(
      std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(at)));
}

// Whether the target's drop count is exact (Figures::droppedExact): a receiver that coalesces
// segmented sends counts a dropped packet of many datagrams once.
bool DroppedExact(platform::SendPath path, std::optional<std::uint64_t> dropped) {
  return !(path == platform::SendPath::kSegmented && dropped.value_or(0) > 0);
}

}  // namespace

const char* Name(StopSignal signal) {
  switch (signal) {
    case StopSignal::kInterrupt:
      return "SIGINT";
    case StopSignal::kTerminate:
      return "SIGTERM";
    case StopSignal::kNone:
      break;
  }
  return "";
}

int ExitCode(StopSignal signal) {
  switch (signal) {
    case StopSignal::kInterrupt:
      return 130;
    case StopSignal::kTerminate:
      return 143;
    case StopSignal::kNone:
      break;
  }
  return 0;
}

platform::SendPath PathFor(BatchOptions::Pacing pacing, std::optional<platform::SendPath> asked) {
  if (pacing == BatchOptions::Pacing::kInterval) return platform::SendPath::kSingle;
  return asked.value_or(platform::SystemHasSegmentedSends() ? platform::SendPath::kSegmented
                                                            : platform::SendPath::kBatched);
}

std::string SendPathText(platform::SendPath path, int refusals) {
  if (path == platform::SendPath::kSegmented && refusals > 0) return "batched (segmented refused)";
  return platform::Name(path);
}

std::optional<bool> Ending::complete(const RunSettings& settings) const {
  if (!settings.rampRates.empty() || !(settings.countAsked || settings.durationSeconds > 0.0))
    return std::nullopt;
  return reason != EndReason::kSignal && reason != EndReason::kWorkers;
}

Run::Run(RunSettings settings)
    : settings_(std::move(settings)),
      path_(PathFor(settings_.pacing, settings_.sendPath)),
      watch_(settings_.target.target) {}

Run::~Run() {
  if (start_.shared && settings_.stopOnEnd) start_.shared->state->g_nStopFlag.store(1);
}

std::vector<platform::IpEndpoint> Run::Sources() const {
  return allSources_->Sources();
}

void Run::Launch(double ratePerSecond, Clock::time_point origin, const Figures& base) {
  auto shared = std::make_shared<Shared>();
  if (settings_.state) shared->state = settings_.state;
  shared->sources = allSources_;
  shared->replay = settings_.replay;
  shared->manifest = settings_.manifest;
  BatchOptions options;
  options.pacing = settings_.pacing;
  options.ratePerSecond = ratePerSecond;
  options.limit = settings_.count;
  options.source = settings_.source;
  options.replay = settings_.replay.get();
  options.replayLoop = settings_.replayLoop;
  options.sendPath = path_;
  options.greeting = settings_.greeting;
  options.startAt = origin;
  options.sources = allSources_.get();
  options.manifest = settings_.manifest.get();
  // The workers keep what they touch alive, however long they outlast the run.
  options.keepAlive = shared;
  {
    const std::lock_guard lock(lock_);
    start_ = {shared, origin, base};
  }
  StartBatch(*shared->state, settings_.target, options);
}

void Run::Start() {
  const Clock::time_point now = Clock::now();
  // A start already past starts at once, paced from now rather than catching up with a burst.
  runOrigin_ = settings_.startAt ? std::max(*settings_.startAt, now) : now;
  // --ramp starts each step as it comes.
  if (settings_.rampRates.empty()) Launch(settings_.ratePerSecond, runOrigin_, {});
}

Figures Run::FiguresOf(const Launched& start, Clock::time_point when, bool withDrops) const {
  Figures now = start.base;
  if (!start.shared) return now;
  const RunState& state = *start.shared->state;
  now.elapsed += std::max(0.0, Seconds(when - start.origin));
  now.sent += state.g_nSentCount.load();
  now.refused += state.g_nRefusedCount.load();
  now.unreachable += state.g_nUnreachableCount.load();
  now.sendPath = SendPathText(path_, state.segmentRefusals.load());
  now.segmentRefusal = state.segmentRefusalError.load();
  if (withDrops) {
    now.dropped = watch_.Read();
    lastDropped_ = now.dropped;
  } else {
    now.dropped = lastDropped_;
  }
  now.droppedExact = DroppedExact(path_, now.dropped);
  return now;
}

Figures Run::Now(bool withDrops) const {
  const std::lock_guard lock(lock_);
  return FiguresOf(start_, Clock::now(), withDrops);
}

void Run::Stop(StopSignal signal) {
  stopAsked_.store(static_cast<int>(signal == StopSignal::kNone ? StopSignal::kInterrupt : signal));
}

StopSignal Run::Signalled() const {
  if (const int asked = stopAsked_.load(); asked != 0) return static_cast<StopSignal>(asked);
  return settings_.signalled ? settings_.signalled() : StopSignal::kNone;
}

bool Run::WaitForStart(RunObserver& observer, Ending& ending) {
  for (Clock::time_point now = Clock::now(); now < runOrigin_; now = Clock::now()) {
    if (const StopSignal signal = Signalled(); signal != StopSignal::kNone) {
      ending.signal = signal;
      ending.reason = EndReason::kSignal;
      ending.beforeStart = true;
      // The workers have sent nothing yet; they end at the flag.
      StopWorkers(ending);
      return false;
    }
    const double left = Seconds(runOrigin_ - now);
    observer.Waiting(left);
    platform::SleepMs(static_cast<int>(std::ceil(std::min(left, kWaitingEverySeconds) * 1000.0)));
  }
  return true;
}

std::optional<EndReason> Run::StopNow(std::uint64_t sent, int live, double elapsed,
                                      double durationSeconds) const {
  if (settings_.count != 0 && sent >= settings_.count) return EndReason::kCount;
  if (durationSeconds > 0.0 && elapsed >= durationSeconds) return EndReason::kDuration;
  if (Signalled() != StopSignal::kNone) return EndReason::kSignal;
  // A replay without --loop ends with its last line.
  if (live == 0) {
    return settings_.replay && !settings_.replayLoop && sent > 0 ? EndReason::kEnd
                                                                 : EndReason::kWorkers;
  }
  return std::nullopt;
}

EndReason Run::Watch(RunObserver& observer, double durationSeconds) {
  RunState& state = *start_.shared->state;
  const Clock::time_point origin = start_.origin;
  for (;;) {
    // Live workers first: once none is left, the count read after it is final.
    const int live = state.g_nLiveWorkers.load();
    const std::uint64_t sent = state.g_nSentCount.load();
    const Clock::time_point now = Clock::now();
    const double elapsed = Seconds(now - origin);
    if (const auto reason = StopNow(sent, live, elapsed, durationSeconds)) return *reason;
    observer.Looked(now);
    platform::SleepMs(settings_.count != 0 ? kCountPollMs : kPollMs);
  }
}

void Run::SettleDrops(Figures& final) const {
  if (!final.dropped) return;
  for (int waited = 0; waited < kDropsSettleLimitMs; waited += kDropsSettleMs) {
    platform::SleepMs(kDropsSettleMs);
    const std::lock_guard lock(lock_);
    const Figures again = FiguresOf(start_, Clock::now(), true);
    if (again.dropped == final.dropped) break;
    final.dropped = again.dropped;
    final.droppedExact = again.droppedExact;
  }
}

void Run::StopWorkers(Ending& ending) {
  // The sending time ends at the stop; the wait for the workers to end is counted apart.
  const Clock::time_point stop = Clock::now();
  RunState& state = *start_.shared->state;
  state.g_nStopFlag.store(1);
  ending.workersEnded = WaitForWorkers(state, kWorkerEndTimeoutMs);
  ending.waitSeconds = Seconds(Clock::now() - stop);
  {
    const std::lock_guard lock(lock_);
    ending.final = FiguresOf(start_, stop, true);
  }
  SettleDrops(ending.final);
  if (const auto first = FirstSend(state); first && !ending.startedAt) ending.startedAt = first;
  if (ending.startedAt) ending.endedAt = stop;
}

std::optional<StepResult> Run::RunStep(std::size_t step, double rate, RunObserver& observer,
                                       Ending& ending) {
  if (const StopSignal signal = Signalled(); signal != StopSignal::kNone) {
    ending.signal = signal;
    ending.reason = EndReason::kSignal;
    return std::nullopt;
  }
  Figures base = ending.final;
  const Clock::time_point start = Clock::now();
  base.elapsed = Seconds(start - runOrigin_);
  observer.StepStarting(step, rate);
  if (settings_.manifest) settings_.manifest->SetStep(static_cast<std::uint32_t>(step));
  Launch(rate, start, base);
  const EndReason reason = Watch(observer, settings_.stepSeconds);
  StopWorkers(ending);
  if (!ending.workersEnded || reason != EndReason::kDuration) {
    ending.reason = reason;
    if (reason == EndReason::kSignal) ending.signal = Signalled();
    return std::nullopt;
  }
  const Figures& final = ending.final;
  StepResult result;
  result.step = step;
  result.rate = rate;
  result.seconds = final.elapsed - base.elapsed;
  result.sent = final.sent - base.sent;
  result.refused = final.refused - base.refused;
  if (final.dropped) result.dropped = *final.dropped - base.dropped.value_or(0);
  result.droppedExact = DroppedExact(path_, result.dropped);
  result.startedAt = FirstSend(*start_.shared->state);
  if (result.startedAt) result.endedAt = ending.endedAt;
  result.sendPath = final.sendPath;
  observer.StepEnded(result, final);
  return result;
}

void Run::WaitRamp(RunObserver& observer, Ending& ending) {
  ending.reason = EndReason::kSteps;
  const auto runStep = [&](std::size_t step, double rate) {
    return RunStep(step, rate, observer, ending);
  };
  ending.ramp = settings_.rampRepeat > 1
                    ? RunRepeatedRamp(settings_.rampRates, settings_.rampRepeat,
                                      settings_.rampOrder, settings_.maxLoss, settings_.earlyStop,
                                      runStep)
                    : RunRamp(settings_.rampRates, settings_.maxLoss, settings_.earlyStop, runStep);
  if (ending.ramp.stoppedEarly) ending.reason = EndReason::kLoss;
}

Ending Run::Wait(RunObserver& observer) {
  Ending ending;
  if (!settings_.rampRates.empty()) {
    WaitRamp(observer, ending);
    return ending;
  }
  if (!WaitForStart(observer, ending)) return ending;
  ending.reason = Watch(observer, settings_.durationSeconds);
  if (ending.reason == EndReason::kSignal) ending.signal = Signalled();
  StopWorkers(ending);
  return ending;
}

void StartWindowBatch(RunState& state, std::uint32_t dwAddress, std::u16string_view strPort,
                      std::u16string_view strThreadCount, std::u16string_view strInterval) {
  RunSettings settings;
  settings.target = WindowSettings(state, dwAddress, strPort, strThreadCount, strInterval);
  settings.pacing = BatchOptions::Pacing::kInterval;
  // The window's state outlives every worker (the process's, or a test's that waits for them),
  // so the run holds it without owning it.
  settings.state = std::shared_ptr<RunState>(std::shared_ptr<RunState>(), &state);
  settings.stopOnEnd = false;
  settings.greeting = stdout;
  Run run(std::move(settings));
  run.Start();
}

}  // namespace trelvik::batch
