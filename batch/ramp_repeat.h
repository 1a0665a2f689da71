// A capacity search that holds up: `--ramp ... --repeat K` runs every rate K times, either in
// rounds (each round the whole ramp, interleaved) or each rate's runs one after the other (in
// turn), and judges each rate by all of its runs: their median and spread of loss, and within
// the loss only when every run was. Loss near a collector's capacity is bimodal, so one run
// names a capacity that the next may not reproduce.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "batch/ramp_search.h"

namespace trelvik::batch {

enum class RepeatOrder {
  kInterleaved,  // round 1 the whole ramp, round 2 again, ...
  kInTurn,       // rate 1 K times, then rate 2 K times, ...
};
const char* Name(RepeatOrder order);

// What the runs of one rate did.
struct RateRuns {
  double rate = 0.0;
  std::vector<std::size_t> runs;      // indexes into the outcome's steps
  std::optional<double> median;       // of the runs' losses; unknown when one is unknown
  std::optional<double> lowest;
  std::optional<double> highest;
  bool within = false;  // every run within the loss
};

// The rates in ascending order, each with its runs, and the capacity: the highest rate all of
// whose runs stayed within (by index into rates), none when a loss was only a bound below the
// limit.
struct RateSummary {
  std::vector<RateRuns> rates;
  std::optional<std::size_t> best;
};
RateSummary SummarizeRates(const std::vector<StepResult>& steps, double maxLoss);

// Runs every rate repeat times in order; runStep(run, rate) numbers the runs from 1 in the
// order they go. Early stop: once two rates in a row had a median over the loss (in turn, after
// their runs; interleaved, in the first round, whose reach the later rounds keep). The outcome's
// steps are every run; its best is the last run of the rate SummarizeRates names.
RampOutcome RunRepeatedRamp(
    const std::vector<double>& rates, std::size_t repeat, RepeatOrder order, double maxLoss,
    bool earlyStop, const std::function<std::optional<StepResult>(std::size_t, double)>& runStep);

}  // namespace trelvik::batch
