// The capacity search's rules: how a step's loss is judged (and how sure that judgement is),
// when the search stops early and which step it names.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace trelvik::batch {

// What one step sent and what the target dropped of it.
struct StepResult {
  std::size_t step = 0;  // from 1
  double rate = 0.0;     // datagrams per second asked for
  double seconds = 0.0;
  std::uint64_t sent = 0;
  std::uint64_t refused = 0;
  std::optional<std::uint64_t> dropped;  // unknown where the target's drops are not seen
  // False where dropped is only the least dropped (a receiver that coalesces counts a dropped
  // packet of many datagrams once).
  bool droppedExact = true;
  // When the step's first datagram went and when it was stopped; nullopt when it sent none.
  std::optional<std::chrono::steady_clock::time_point> startedAt;
  std::optional<std::chrono::steady_clock::time_point> endedAt;
  std::string sendPath;  // as SendPathText names it
};

// Dropped over delivered (sent less refused), as a fraction; unknown when the drops are. Where
// the drops are a bound, so is this.
std::optional<double> Loss(const StepResult& step);
// A loss known to be at most maxLoss (a fraction): an unknown loss is not, nor a bound.
bool WithinLoss(const StepResult& step, double maxLoss);
// A loss above maxLoss: a bound above it is one too.
bool OverLoss(const StepResult& step, double maxLoss);

// Runs the steps in turn: runStep(step, rate) sends one step and says what it did, or nullopt
// when the run must end (a signal, a failure). Stops after two steps in a row over the loss
// unless earlyStop is false.
struct RampOutcome {
  std::vector<StepResult> steps;
  bool stoppedEarly = false;  // two steps in a row were over the loss
  bool interrupted = false;   // runStep ended the run
  // The highest step within the loss, by index into steps; none when a step's loss was only
  // a bound below maxLoss (it may have been within or over), since then the highest is not
  // known.
  std::optional<std::size_t> best;
  // The first step whose loss was only a bound below maxLoss, by index into steps.
  std::optional<std::size_t> bounded;
};
RampOutcome RunRamp(const std::vector<double>& rates, double maxLoss, bool earlyStop,
                    const std::function<std::optional<StepResult>(std::size_t, double)>& runStep);

}  // namespace trelvik::batch
