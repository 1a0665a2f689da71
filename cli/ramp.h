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

#include "batch/ramp_search.h"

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

// The search's rules live with the run (batch/ramp_search.h); the command line names them here.
using batch::Loss;
using batch::OverLoss;
using batch::RampOutcome;
using batch::RunRamp;
using batch::StepResult;
using batch::WithinLoss;

// A step for people: "step 2 at 10000/s: sent 50000 in 5.00 s, 0 refused, 3 dropped by the
// receiver here (0.006%), within 0.1%"; "at least 3 ... (at least 0.006%)" for a bound.
std::string StepText(const StepResult& step, double maxLoss);
// A step record's own members: step, step_rate_per_second, step_loss_percent (null when the
// drops are not known) and step_within_loss.
Json::Value StepFields(const StepResult& step, double maxLoss);
// The search's closing line: the step it names, or why it names none (and, where the drops
// were only a bound, what to use instead).
std::string CapacityText(const RampOutcome& outcome, double maxLoss, bool dropsSeen);
// The summary's members: capacity_step and capacity_rate_per_second (null when no step stayed
// within), max_loss_percent, stopped_early.
Json::Value CapacityFields(const RampOutcome& outcome, double maxLoss);

}  // namespace trelvik::cli
