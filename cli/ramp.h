// The capacity search of `trelvik batch --ramp FROM:TO:STEP`: the rates it runs in turn, how a
// step's loss is judged, when the search stops early and which step it names.
#pragma once

#include <json/value.h>

#include <CLI/CLI.hpp>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace trelvik::cli {

// More steps than this is a mistake (a step far too small), not a search.
inline constexpr std::size_t kMaxRampSteps = 1000;

// The rates of "FROM:TO:STEP" (each a rate as --rate takes it: 10k, 1.5M): FROM, FROM + STEP,
// ... up to TO. Empty with the reason in problem for FROM above TO, a step of 0, more than
// kMaxRampSteps steps or a part that is not a rate.
std::vector<double> RampRates(const std::string& text, std::string& problem);
// --ramp's check, by RampRates.
CLI::Validator RampValue();
// --max-loss: a percentage from 0 to 100, with or without "%", rewritten to the number.
CLI::Validator LossValue();

// What one step sent and what the target dropped of it.
struct StepResult {
  std::size_t step = 0;  // from 1
  double rate = 0.0;     // datagrams per second asked for
  double seconds = 0.0;
  std::uint64_t sent = 0;
  std::uint64_t refused = 0;
  std::optional<std::uint64_t> dropped;  // unknown where the target's drops are not seen
};

// Dropped over delivered (sent less refused), as a fraction; unknown when the drops are.
std::optional<double> Loss(const StepResult& step);
// A loss of at most maxLoss (a fraction); an unknown loss is not within it.
bool WithinLoss(const StepResult& step, double maxLoss);

// Runs the steps in turn: runStep(step, rate) sends one step and says what it did, or nullopt
// when the run must end (a signal, a failure). Stops after two steps in a row over the loss
// unless earlyStop is false.
struct RampOutcome {
  std::vector<StepResult> steps;
  bool stoppedEarly = false;  // two steps in a row were over the loss
  bool interrupted = false;   // runStep ended the run
  // The highest step within the loss, by index into steps.
  std::optional<std::size_t> best;
};
RampOutcome RunRamp(const std::vector<double>& rates, double maxLoss, bool earlyStop,
                    const std::function<std::optional<StepResult>(std::size_t, double)>& runStep);

// A step for people: "step 2 at 10000/s: sent 50000 in 5.00 s, 0 refused, 3 dropped by the
// receiver here (0.006%), within 0.1%".
std::string StepText(const StepResult& step, double maxLoss);
// A step record's own members: step, step_rate_per_second, step_loss_percent (null when the
// drops are not known) and step_within_loss.
Json::Value StepFields(const StepResult& step, double maxLoss);
// The search's closing line: the step it names, or why it names none.
std::string CapacityText(const RampOutcome& outcome, double maxLoss, bool dropsSeen);
// The summary's members: capacity_step and capacity_rate_per_second (null when no step stayed
// within), max_loss_percent, stopped_early.
Json::Value CapacityFields(const RampOutcome& outcome, double maxLoss);

}  // namespace trelvik::cli
