// `batch --ramp ... --repeat K`: its options, and what the summary says of the repeated runs:
// each rate's runs, median and spread of loss, and the capacity that all of its runs held.
#pragma once

#include <json/value.h>

#include <CLI/CLI.hpp>
#include <string>

#include "batch/ramp_repeat.h"

namespace trelvik::cli {

// Declares --repeat and --repeat-order on batch, both needing --ramp.
void AddRepeatOptions(CLI::App& command, std::string& repeat, std::string& order,
                      CLI::Option* ramp);

// The summary's members: repeat, repeat_order, rates (rate_per_second, runs, loss_median_percent,
// loss_lowest_percent, loss_highest_percent, within_loss), capacity_rate_per_second,
// capacity_runs, capacity_loss_median_percent and capacity_loss_spread_percent (points between
// the lowest and highest run); null where no rate held.
Json::Value RepeatFields(const batch::RampOutcome& outcome, double maxLoss, std::size_t repeat,
                         batch::RepeatOrder order);
// One line a rate, then the capacity line.
std::string RepeatText(const batch::RampOutcome& outcome, double maxLoss, std::size_t repeat,
                       batch::RepeatOrder order, bool dropsSeen);

}  // namespace trelvik::cli
