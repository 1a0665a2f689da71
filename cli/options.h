// The options that several subcommands declare alike, and the validators that check their
// texts. Each subcommand's own options are in its file (send_command.cpp, ...).
#pragma once

#include <CLI/CLI.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/common.h"

namespace trelvik::cli {

// Every validator reads its number as cli/number.h says: digits with at most one point, and the
// suffixes k, M and G where an option counts or paces datagrams.

// A whole number from min to max, without suffixes.
CLI::Validator WholeNumber(std::uint64_t min, std::uint64_t max);
// The longest duration or interval any option takes (about 31 years), so that every wait
// computed from one fits the clocks' counts.
inline constexpr double kMaxSeconds = 1e9;
inline constexpr const char* kMaxSecondsText = "1000000000";
// Seconds: above 0, at least shortest (0: any above 0), at most
// kMaxSeconds.
CLI::Validator SecondsValue(double shortest);
// The shortest --report-interval: a millisecond, the clocks' step the reports are timed in.
inline constexpr double kShortestReport = 0.001;
// The highest rate a run is paced to; a higher one is a slip, and "max" says "as fast as it goes".
inline constexpr double kMaxRate = 1e12;
inline constexpr const char* kMaxRateText = "1000G";
// R (with k, M or G: "10k"), above 0 and at most kMaxRate, or "max".
CLI::Validator RateValue();
// A whole count of at least min, with k, M or G allowed ("1.5k" is 1500), rewritten to its
// digits.
CLI::Validator CountValue(std::uint64_t min);

// A text that WholeNumber or CountValue passed, as its value.
std::uint64_t ToWhole(const std::string& text);
// A text that SecondsValue or RateValue (not "max") passed, as its value.
double ToNumber(const std::string& text);

// The host, and -4 / -6 to choose the family it resolves to.
void AddHost(CLI::App& command, const char* flags, Endpoint& endpoint, const char* help);
// -p, --port PORT, from lowest to 65535; port holds the default (6789) until given.
void AddPort(CLI::App& command, std::string& port, std::uint64_t lowest, const char* help);
// -B, --bind ADDR[:PORT] of a sender; SourceOf reads the checked text (empty: none given).
void AddSource(CLI::App& command, std::string& source, const char* help);
std::optional<Source> SourceOf(const std::string& text);
// With a port, --bind gives worker i (from 0) the port PORT + i: a usage error when the last
// of the workers' ports is past 65535.
void CheckWorkerPorts(const std::optional<Source>& source, int workers);
CLI::Option* AddJson(CLI::App& command, bool& json, const char* help);
// A file name that an option writes or reads: an empty one is a usage error, as an empty
// host is, rather than "none" (merge's --listen takes it too).
CLI::Validator PathValue();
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

// --plot naming the replay's input (the same file, also through a link or as standard input
// "-") would put the chart in its place: a usage error.
void CheckPlotIsNotInput(const std::string& plotPath, const std::string& input);

// A flag given a value ("--gzip=yes"; only the flags declared "--name{}" take one): the
// message, or empty. Looked at before the parse, which would take "=no" as "not given".
// command: the subcommand the flag is of (empty: the program's own).
std::string FlagGivenAValue(CLI::App& app, const std::vector<std::string>& args,
                            std::string& command);
// An option or flag of the parsed command given twice (one that takes a list, as merge's inputs,
// counts once): the message, or empty.
std::string OptionGivenTwice(const CLI::App& app);

// Ends the parse with a usage error that names the subcommand, for a rule between options
// that a subcommand checks once all are read.
[[noreturn]] void UsageProblem(const std::string& message);

}  // namespace trelvik::cli
