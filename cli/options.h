// The options that several subcommands declare alike, and the validators that check their
// texts. Each subcommand's own options are in its file (send_command.cpp, ...).
#pragma once

#include <CLI/CLI.hpp>
#include <cstdint>
#include <optional>
#include <string>

#include "cli/common.h"

namespace trelvik::cli {

// Decimal digits only: no sign, no hex, no exponent.
CLI::Validator WholeNumber(std::uint64_t min, std::uint64_t max);
// A number above 0 of the given unit: digits with at most one point.
CLI::Validator PositiveNumber(const char* unit);
// R (with k, M or G: "10k"), rewritten to the number it means, or "max".
CLI::Validator RateValue();
// A whole count of at least min, with k, M or G allowed ("1.5k" is 1500), rewritten to its
// digits.
CLI::Validator CountValue(std::uint64_t min);

// A text that WholeNumber or CountValue passed, as its value.
std::uint64_t ToWhole(const std::string& text);
// A text that PositiveNumber or RateValue passed, as its value.
double ToNumber(const std::string& text);

// The host, and -4 / -6 to choose the family it resolves to.
void AddHost(CLI::App& command, const char* flags, Endpoint& endpoint, const char* help);
// -p, --port PORT, from lowest to 65535; port holds the default (6789) until given.
void AddPort(CLI::App& command, std::string& port, std::uint64_t lowest, const char* help);
// -B, --bind ADDR[:PORT] of a sender; SourceOf reads the checked text (empty: none given).
void AddSource(CLI::App& command, std::string& source, const char* help);
std::optional<Source> SourceOf(const std::string& text);
CLI::Option* AddJson(CLI::App& command, bool& json, const char* help);
// --plot FILE.svg.
void AddPlot(CLI::App& command, std::string& path, const char* what);

// How long a batch or listen run goes and how often it reports, as given.
struct RunLimitTexts {
  std::string duration;
  std::string count;
  std::string reportInterval;
};
// --duration and --count; given both, the run ends at whichever comes first.
void AddLimits(CLI::App& command, RunLimitTexts& texts, const char* countHelp);
// --report-interval and --csv (which excludes json); returns the first.
CLI::Option* AddReports(CLI::App& command, RunLimitTexts& texts, CLI::Option* json, bool& csv);
// The checked texts into a run's fields; a limit not given leaves its field as it is (0: none).
void FinishLimits(const RunLimitTexts& texts, double& durationSeconds, std::uint64_t& count,
                  double& reportSeconds);

// Ends the parse with a usage error that names the subcommand, for a rule between options
// that a subcommand checks once all are read.
[[noreturn]] void UsageProblem(const std::string& message);

}  // namespace trelvik::cli
