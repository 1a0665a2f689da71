#include "cli/ramp.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "cli/number.h"
#include "cli/options.h"
#include "cli/report.h"

namespace trelvik::cli {

namespace {

// Steps whose rates differ by less than this share of the step are the same rate: 0.1 + 0.2
// is 0.3 here.
constexpr double kSlack = 1e-9;

}  // namespace

std::vector<double> RampRates(const std::string& text, std::string& problem) {
  std::vector<std::string> parts;
  std::size_t from = 0;
  for (std::size_t colon; (colon = text.find(':', from)) != std::string::npos; from = colon + 1)
    parts.push_back(text.substr(from, colon - from));
  parts.push_back(text.substr(from));
  if (parts.size() != 3) {
    problem = text + " is not FROM:TO:STEP (three rates, such as 5k:50k:5k)";
    return {};
  }
  const char* const names[] = {"FROM", "TO", "STEP"};
  double values[3] = {};
  const CLI::Validator rate = RateValue();
  for (std::size_t i = 0; i < 3; ++i) {
    std::string part = parts[i];
    if (part == "max" || !rate(part).empty()) {
      // A number the rate refuses only for being 0.
      const RealReading zero = ReadReal(parts[i], 0.0, false, 0.0, Suffixes::kDecimal);
      if (i == 2 && zero.problem == NumberProblem::kNone) {
        problem = text + ": the step must be above 0";
        return {};
      }
      problem = text + ": " + names[i] + " (" + parts[i] +
                ") is not a rate (a number above 0, with k, M or G)";
      return {};
    }
    values[i] = ToNumber(part);
  }
  const double low = values[0];
  const double high = values[1];
  const double step = values[2];
  if (low > high) {
    problem = text + ": FROM is above TO";
    return {};
  }
  const double span = (high - low) / step;
  if (span + 1.0 > static_cast<double>(kMaxRampSteps) + kSlack) {
    problem = text + ": more than " + std::to_string(kMaxRampSteps) + " steps";
    return {};
  }
  const auto count = static_cast<std::size_t>(std::floor(span + kSlack)) + 1;
  std::vector<double> rates;
  for (std::size_t i = 0; i < count; ++i) rates.push_back(low + static_cast<double>(i) * step);
  return rates;
}

// An empty message means accepted. The rates are discarded and the option's text stays as typed,
// to be given to RampRates again for the run.
CLI::Validator RampValue() {
  return CLI::Validator(
      [](const std::string& text) {
        std::string problem;
        RampRates(text, problem);
        return problem;
      },
      "");
}

CLI::Validator LossValue() {
  return CLI::Validator(
      [](std::string& text) -> std::string {
        std::string number = text;
        if (!number.empty() && number.back() == '%') number.pop_back();
        const std::string problem = text + " is not a percentage from 0 to 100 (0.1 is 0.1%)";
        if (ReadReal(number, 0.0, false, 100.0).problem != NumberProblem::kNone) return problem;
        text = number;
        return {};
      },
      "");
}

std::string StepText(const StepResult& step, double maxLoss) {
  std::string text = "step " + std::to_string(step.step) + " at " + FormatRate(step.rate) +
                     "/s: sent " + std::to_string(step.sent) + " in " +
                     FormatSeconds(step.seconds) + " s, " + std::to_string(step.refused) +
                     " refused, ";
  const auto loss = Loss(step);
  if (!loss) return text + "drops not seen here";
  const std::string least = step.droppedExact ? "" : "at least ";
  const char* verdict = WithinLoss(step, maxLoss) ? "within "
                        : OverLoss(step, maxLoss) ? "over "
                                                  : "not known to be within ";
  return text + least + std::to_string(*step.dropped) + " dropped by the receiver here (" + least +
         FormatPercent(*loss) + "), " + verdict + FormatPercent(maxLoss);
}

Json::Value StepFields(const StepResult& step, double maxLoss) {
  Json::Value fields(Json::objectValue);
  const auto loss = Loss(step);
  fields["step"] = Json::UInt64(step.step);
  fields["step_rate_per_second"] = step.rate;
  fields["step_loss_percent"] = loss ? Json::Value(*loss * 100.0) : Json::Value();
  // Also false for an unknown loss; the null percentage above tells the two cases apart.
  fields["step_within_loss"] = WithinLoss(step, maxLoss);
  return fields;
}

std::string CapacityText(const RampOutcome& outcome, double maxLoss, bool dropsSeen) {
  if (outcome.best) {
    const StepResult& best = outcome.steps[*outcome.best];
    return "capacity: step " + std::to_string(best.step) + ", " + FormatRate(best.rate) +
           "/s, the highest whose loss stayed within " + FormatPercent(maxLoss);
  }
  if (outcome.bounded) {
    const StepResult& step = outcome.steps[*outcome.bounded];
    return "capacity: not named: at step " + std::to_string(step.step) + " the receiver here " +
           "dropped at least " + std::to_string(step.dropped.value_or(0)) +
           ", a lower bound (with segmented sends a receiver that coalesces, as listen does by "
           "default, counts a dropped packet of up to 64 datagrams once), so whether the step "
           "stayed within " +
           FormatPercent(maxLoss) + " is not known; search again with --send-path batched";
  }
  if (!dropsSeen) return "capacity: not known here (the target's drops are not seen)";
  return "capacity: no step kept its loss within " + FormatPercent(maxLoss);
}

Json::Value CapacityFields(const RampOutcome& outcome, double maxLoss) {
  Json::Value fields(Json::objectValue);
  const StepResult* best = outcome.best ? &outcome.steps[*outcome.best] : nullptr;
  fields["capacity_step"] = best ? Json::Value(Json::UInt64(best->step)) : Json::Value();
  fields["capacity_rate_per_second"] = best ? Json::Value(best->rate) : Json::Value();
  fields["max_loss_percent"] = maxLoss * 100.0;
  fields["stopped_early"] = outcome.stoppedEarly;
  return fields;
}

}  // namespace trelvik::cli
