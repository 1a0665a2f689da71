#include "cli/repeat_report.h"

#include <cstdio>

#include "cli/options.h"
#include "cli/report.h"

namespace trelvik::cli {

namespace {

Json::Value Percent(const std::optional<double>& fraction) {
  return fraction ? Json::Value(*fraction * 100.0) : Json::Value();
}

std::string PercentText(const std::optional<double>& fraction) {
  if (!fraction) return "unknown";
  char text[32];
  std::snprintf(text, sizeof text, "%.3f%%", *fraction * 100.0);
  return text;
}

std::string Points(double from, double to) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", (to - from) * 100.0);
  return text;
}

}  // namespace

void AddRepeatOptions(CLI::App& command, std::string& repeat, std::string& order,
                      CLI::Option* ramp) {
  CLI::Option* repeatOption =
      command
          .add_option("--repeat", repeat,
                      "Run every --ramp rate K times (1 to 100) and name the highest rate all of "
                      "whose runs stayed within --max-loss, with their median and spread")
          ->type_name("K")
          ->check(WholeNumber(1, 100))
          ->capture_default_str()
          ->needs(ramp);
  command
      .add_option("--repeat-order", order,
                  "How the repeated runs go: interleaved (the whole ramp, then again; the "
                  "default) or in-turn (each rate's runs one after the other)")
      ->type_name("ORDER")
      ->check(CLI::IsMember({"interleaved", "in-turn"}))
      ->capture_default_str()
      ->needs(repeatOption);
}

Json::Value RepeatFields(const batch::RampOutcome& outcome, double maxLoss, std::size_t repeat,
                         batch::RepeatOrder order) {
  const batch::RateSummary summary = batch::SummarizeRates(outcome.steps, maxLoss);
  Json::Value fields(Json::objectValue);
  fields["repeat"] = Json::UInt64(repeat);
  fields["repeat_order"] = batch::Name(order);
  Json::Value rates(Json::arrayValue);
  for (const batch::RateRuns& rate : summary.rates) {
    Json::Value item(Json::objectValue);
    item["rate_per_second"] = rate.rate;
    item["runs"] = Json::UInt64(rate.runs.size());
    item["loss_median_percent"] = Percent(rate.median);
    item["loss_lowest_percent"] = Percent(rate.lowest);
    item["loss_highest_percent"] = Percent(rate.highest);
    item["within_loss"] = rate.within;
    rates.append(item);
  }
  fields["rates"] = rates;
  const batch::RateRuns* best = summary.best ? &summary.rates[*summary.best] : nullptr;
  fields["capacity_rate_per_second"] = best ? Json::Value(best->rate) : Json::Value();
  fields["capacity_runs"] = best ? Json::Value(Json::UInt64(best->runs.size())) : Json::Value();
  fields["capacity_loss_median_percent"] = best ? Percent(best->median) : Json::Value();
  fields["capacity_loss_spread_percent"] =
      best && best->lowest ? Json::Value((*best->highest - *best->lowest) * 100.0) : Json::Value();
  // The capacity is a rate here, not one run.
  fields["capacity_step"] = Json::Value();
  return fields;
}

std::string RepeatText(const batch::RampOutcome& outcome, double maxLoss, std::size_t repeat,
                       batch::RepeatOrder order, bool dropsSeen) {
  const batch::RateSummary summary = batch::SummarizeRates(outcome.steps, maxLoss);
  std::string text;
  for (const batch::RateRuns& rate : summary.rates) {
    text += "rate " + FormatRate(rate.rate) + "/s: " + std::to_string(rate.runs.size()) +
            (rate.runs.size() == 1 ? " run" : " runs") + ", loss median " +
            PercentText(rate.median);
    if (rate.lowest) text += ", from " + PercentText(rate.lowest) + " to " + PercentText(rate.highest);
    text += rate.within ? ", every run within " : ", not every run within ";
    text += PercentText(maxLoss) + "\n";
  }
  const std::string how = std::to_string(repeat) + " runs a rate, " + batch::Name(order);
  if (!summary.best) {
    if (!dropsSeen) {
      return text + "capacity: not known here (the target's drops are not seen; " + how +
             "): give the run a --manifest and check what the collector stored";
    }
    return text + "capacity: no rate held within " + PercentText(maxLoss) + " in every run (" +
           how + ")";
  }
  const batch::RateRuns& best = summary.rates[*summary.best];
  return text + "capacity: " + FormatRate(best.rate) + "/s, the highest rate all of whose " +
         std::to_string(best.runs.size()) + " runs stayed within " + PercentText(maxLoss) +
         " (loss median " + PercentText(best.median) + ", spread " +
         Points(best.lowest.value_or(0.0), best.highest.value_or(0.0)) + " points; " + how + ")";
}

}  // namespace trelvik::cli
