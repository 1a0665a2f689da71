#include "batch/ramp_search.h"

#include <algorithm>

namespace trelvik::batch {

std::optional<double> Loss(const StepResult& step) {
  if (!step.dropped) return std::nullopt;
  const std::uint64_t delivered = step.sent - std::min(step.refused, step.sent);
  if (delivered == 0) return 0.0;
  return static_cast<double>(*step.dropped) / static_cast<double>(delivered);
}

bool WithinLoss(const StepResult& step, double maxLoss) {
  const auto loss = Loss(step);
  return loss && step.droppedExact && *loss <= maxLoss;
}

bool OverLoss(const StepResult& step, double maxLoss) {
  const auto loss = Loss(step);
  return loss && *loss > maxLoss;
}

RampOutcome RunRamp(const std::vector<double>& rates, double maxLoss, bool earlyStop,
                    const std::function<std::optional<StepResult>(std::size_t, double)>& runStep) {
  RampOutcome outcome;
  int overInARow = 0;
  for (std::size_t i = 0; i < rates.size(); ++i) {
    std::optional<StepResult> step = runStep(i + 1, rates[i]);
    if (!step) {
      outcome.interrupted = true;
      break;
    }
    outcome.steps.push_back(*step);
    if (WithinLoss(*step, maxLoss)) {
      outcome.best = outcome.steps.size() - 1;
      overInARow = 0;
    } else if (OverLoss(*step, maxLoss)) {
      ++overInARow;
    } else if (Loss(*step) && !outcome.bounded) {
      outcome.bounded = outcome.steps.size() - 1;
    }
    if (earlyStop && overInARow >= 2 && i + 1 < rates.size()) {
      outcome.stoppedEarly = true;
      break;
    }
  }
  if (outcome.bounded) outcome.best.reset();
  return outcome;
}

}  // namespace trelvik::batch
