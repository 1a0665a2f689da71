#include "batch/ramp_repeat.h"

#include <algorithm>
#include <map>

namespace trelvik::batch {

const char* Name(RepeatOrder order) {
  return order == RepeatOrder::kInterleaved ? "interleaved" : "in-turn";
}

namespace {

// The middle of losses sorted (of two middles, their mean); losses is not empty.
double MedianOfSorted(const std::vector<double>& losses) {
  const std::size_t n = losses.size();
  return n % 2 == 1 ? losses[n / 2] : (losses[n / 2 - 1] + losses[n / 2]) / 2.0;
}

// Over the loss by its median: the runs' middle, so one lucky or unlucky run does not decide.
bool MedianOver(const std::vector<StepResult>& runs, double maxLoss) {
  std::vector<double> losses;
  for (const StepResult& run : runs) {
    const auto loss = Loss(run);
    if (!loss) return false;
    losses.push_back(*loss);
  }
  if (losses.empty()) return false;
  std::sort(losses.begin(), losses.end());
  return MedianOfSorted(losses) > maxLoss;
}

}  // namespace

RateSummary SummarizeRates(const std::vector<StepResult>& steps, double maxLoss) {
  std::map<double, RateRuns> byRate;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    RateRuns& rate = byRate[steps[i].rate];
    rate.rate = steps[i].rate;
    rate.runs.push_back(i);
  }
  RateSummary summary;
  bool bounded = false;
  for (auto& [value, rate] : byRate) {
    std::vector<double> losses;
    bool allKnown = true;
    rate.within = true;
    for (const std::size_t run : rate.runs) {
      const auto loss = Loss(steps[run]);
      if (loss) {
        losses.push_back(*loss);
      } else {
        allKnown = false;
      }
      if (!WithinLoss(steps[run], maxLoss)) {
        rate.within = false;
        if (loss && !OverLoss(steps[run], maxLoss)) bounded = true;
      }
    }
    if (allKnown && !losses.empty()) {
      std::sort(losses.begin(), losses.end());
      rate.median = MedianOfSorted(losses);
      rate.lowest = losses.front();
      rate.highest = losses.back();
    }
    summary.rates.push_back(rate);
    if (rate.within) summary.best = summary.rates.size() - 1;
  }
  if (bounded) summary.best.reset();
  return summary;
}

RampOutcome RunRepeatedRamp(
    const std::vector<double>& rates, std::size_t repeat, RepeatOrder order, double maxLoss,
    bool earlyStop, const std::function<std::optional<StepResult>(std::size_t, double)>& runStep) {
  RampOutcome outcome;
  repeat = std::max<std::size_t>(repeat, 1);
  std::size_t number = 0;
  const auto run = [&](double rate) {
    std::optional<StepResult> step = runStep(++number, rate);
    if (!step) {
      outcome.interrupted = true;
      return false;
    }
    outcome.steps.push_back(*step);
    return true;
  };
  std::size_t reach = rates.size();
  int overInARow = 0;
  if (order == RepeatOrder::kInTurn) {
    for (std::size_t i = 0; i < rates.size() && !outcome.interrupted; ++i) {
      std::vector<StepResult> runs;
      for (std::size_t k = 0; k < repeat; ++k) {
        if (!run(rates[i])) break;
        runs.push_back(outcome.steps.back());
      }
      if (outcome.interrupted) break;
      overInARow = MedianOver(runs, maxLoss) ? overInARow + 1 : 0;
      if (earlyStop && overInARow >= 2 && i + 1 < rates.size()) {
        outcome.stoppedEarly = true;
        break;
      }
    }
  } else {
    for (std::size_t round = 0; round < repeat && !outcome.interrupted; ++round) {
      for (std::size_t i = 0; i < reach; ++i) {
        if (!run(rates[i])) break;
        if (round > 0) continue;
        overInARow = OverLoss(outcome.steps.back(), maxLoss) ? overInARow + 1 : 0;
        if (earlyStop && overInARow >= 2 && i + 1 < rates.size()) {
          outcome.stoppedEarly = true;
          reach = i + 1;
          break;
        }
      }
    }
  }
  const RateSummary summary = SummarizeRates(outcome.steps, maxLoss);
  if (summary.best) outcome.best = summary.rates[*summary.best].runs.back();
  return outcome;
}

}  // namespace trelvik::batch
