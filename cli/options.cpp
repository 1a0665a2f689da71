#include "cli/options.h"

#include <cstdio>
#include <limits>
#include <optional>

#include "cli/number.h"
#include "platform/file.h"

namespace trelvik::cli {

namespace {

// %g drops trailing zeros, so 0.001 prints as "0.001", where std::to_string would give "0.001000".
std::string Plain(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.10g", value);
  return text;
}

std::string SecondsProblem(const std::string& input, double shortest) {
  const std::string text = ShownNumber(input);
  const RealReading seconds = ReadReal(input, 0.0, true, kMaxSeconds);
  switch (seconds.problem) {
    case NumberProblem::kNone:
      break;
    case NumberProblem::kAbove:
      return text + " is over " + kMaxSecondsText + " seconds (about 31 years)";
    case NumberProblem::kBelow:
      return text + " must be above 0";
    case NumberProblem::kSyntax:
    case NumberProblem::kFraction:
      return text +
             ": write seconds as digits with at most one point, such as 2.5 (no sign, exponent "
             "or unit), above 0 and at most " +
             kMaxSecondsText;
  }
  if (seconds.value < shortest) {
    return text + " is below the shortest, " + Plain(shortest) + " seconds";
  }
  return {};
}

}  // namespace

CLI::Validator WholeNumber(std::uint64_t min, std::uint64_t max) {
  const std::string range = std::to_string(min) + " to " + std::to_string(max);
  return CLI::Validator(
      [min, max, range](std::string& text) -> std::string {
        switch (ReadWhole(text, min, max).problem) {
          case NumberProblem::kNone:
            return {};
          case NumberProblem::kSyntax:
          case NumberProblem::kFraction:
            return ShownNumber(text) + " is not a whole number (" + range + ")";
          case NumberProblem::kBelow:
          case NumberProblem::kAbove:
            break;
        }
        return ShownNumber(text) + " is out of range (" + range + ")";
      },
      "");
}

std::uint64_t ToWhole(const std::string& text) {
  return ReadWhole(text, 0, std::numeric_limits<std::uint64_t>::max(), Suffixes::kDecimal).value;
}

double ToNumber(const std::string& text) {
  return ReadReal(text, 0.0, false, std::numeric_limits<double>::max(), Suffixes::kDecimal).value;
}

CLI::Validator SecondsValue(double shortest) {
  return CLI::Validator([shortest](std::string& text) { return SecondsProblem(text, shortest); },
                        "");
}

CLI::Validator RateValue() {
  return CLI::Validator(
      [](std::string& text) -> std::string {
        if (text == "max") return {};
        switch (ReadReal(text, 0.0, true, kMaxRate, Suffixes::kDecimal).problem) {
          case NumberProblem::kNone:
            return {};
          case NumberProblem::kAbove:
            return ShownNumber(text) + " is over the highest rate, " + kMaxRateText +
                   " per second: give max to send as fast as the workers can";
          case NumberProblem::kSyntax:
          case NumberProblem::kFraction:
          case NumberProblem::kBelow:
            break;
        }
        return ShownNumber(text) + " is not a rate (a number above 0, with k, M or G), or max";
      },
      "");
}

// A whole count, with k, M or G allowed ("1.5k" is 1500; "1.5" and "1.2345k" are not whole),
// rewritten to its digits.
CLI::Validator CountValue(std::uint64_t min) {
  return CLI::Validator(
      [min](std::string& text) -> std::string {
        const WholeReading count =
            ReadWhole(text, min, std::numeric_limits<std::uint64_t>::max(), Suffixes::kDecimal);
        switch (count.problem) {
          case NumberProblem::kNone:
            text = std::to_string(count.value);
            return {};
          case NumberProblem::kAbove:
            return ShownNumber(text) + " is out of range (" + std::to_string(min) + " to " +
                   std::to_string(std::numeric_limits<std::uint64_t>::max()) + ")";
          case NumberProblem::kSyntax:
          case NumberProblem::kFraction:
          case NumberProblem::kBelow:
            break;
        }
        return ShownNumber(text) + " is not a whole number (" + std::to_string(min) +
               " or more, with k, M or G)";
      },
      "");
}

namespace {

// A host alone: empty would quietly mean the default, and a port in it would be looked up as
// part of a name.
CLI::Validator HostValue() {
  return CLI::Validator(
      [](std::string& text) -> std::string {
        if (text.empty()) return "an empty host: give an address or a name, or leave it out";
        const auto close = text.find("]:");
        const auto colon = text.find(':');
        // "[::1]:80" is caught by its "]:" and "host:80" by its single colon. A bare IPv6 address
        // such as "::1" has at least two colons and passes. front() relies on the empty text
        // having been refused above.
        const bool withPort =
            (text.front() == '[' && close != std::string::npos) ||
            (colon != std::string::npos && text.find(':', colon + 1) == std::string::npos);
        if (withPort) return text + " holds a port: give the address alone, the port with --port";
        return {};
      },
      "");
}

// Only tests that the text parses. The option stores the string, and SourceOf parses it again once
// it is needed.
CLI::Validator SourceValue() {
  return CLI::Validator(
      [](std::string& text) -> std::string {
        Source source;
        if (ParseSource(text, source)) return {};
        return text + " is not ADDR, ADDR:PORT or [IPV6]:PORT (port 0 to 65535)";
      },
      "");
}

}  // namespace

// The option and both lambdas keep references to endpoint, so it must outlive the parse.
// default_str only sets what the help shows and does not write to endpoint.host.
void AddHost(CLI::App& command, const char* flags, Endpoint& endpoint, const char* help) {
  command.add_option(flags, endpoint.host, help)
      ->type_name("HOST")
      ->default_str("127.0.0.1")
      ->check(HostValue());
  CLI::Option* v4 = command.add_flag_callback(
      "-4", [&endpoint] { endpoint.family = platform::FamilyChoice::kV4; }, "IPv4 only");
  CLI::Option* v6 = command.add_flag_callback(
      "-6", [&endpoint] { endpoint.family = platform::FamilyChoice::kV6; },
      "IPv6 only (the default host is then ::1)");
  // CLI11 applies an exclusion in both directions, so one call is enough.
  v4->excludes(v6);
}

void AddPort(CLI::App& command, std::string& port, std::uint64_t lowest, const char* help) {
  // Set before the option is declared, because capture_default_str takes the default shown in the
  // help from the variable's current value.
  port = "6789";
  command.add_option("-p,--port", port, help)
      ->type_name("PORT")
      ->check(WholeNumber(lowest, 65535))
      ->capture_default_str();
}

void AddSource(CLI::App& command, std::string& source, const char* help) {
  command.add_option("-B,--bind", source, help)->type_name("ADDR[:PORT]")->check(SourceValue());
}

std::optional<Source> SourceOf(const std::string& text) {
  if (text.empty()) return std::nullopt;
  Source source;
  // The answer is not looked at, since SourceValue has already accepted this text with the same
  // parse.
  ParseSource(text, source);
  return source;
}

void CheckWorkerPorts(const std::optional<Source>& source, int workers) {
  if (!source || source->port == 0 || source->port + workers - 1 <= 65535) return;
  UsageProblem("--bind " + source->host + ":" + std::to_string(source->port) + ": " +
               std::to_string(workers) + " workers need the ports " + std::to_string(source->port) +
               " to " + std::to_string(source->port + workers - 1) + ", past 65535");
}

CLI::Option* AddJson(CLI::App& command, bool& json, const char* help) {
  return command.add_flag("-J,--json", json, help);
}

void AddPlot(CLI::App& command, std::string& path, const char* what) {
  command
      .add_option(
          "--plot", path,
          std::string("Also draw the rates per second (") + what + ") as an SVG chart in FILE")
      ->type_name("FILE.svg")
      ->check(PathValue());
}

CLI::Validator PathValue() {
  return CLI::Validator(
      [](const std::string& text) -> std::string {
        if (text.empty()) return "an empty file name: give one, or leave the option out";
        return {};
      },
      "");
}

void AddLimits(CLI::App& command, RunLimitTexts& texts, const char* countHelp) {
  command
      .add_option(
          "-d,--duration", texts.duration,
          std::string("Stop after this many seconds (above 0, at most ") + kMaxSecondsText + ")")
      ->type_name("SECONDS")
      ->check(SecondsValue(0.0));
  // transform rather than check: CLI11 gives a check only a copy, so the digits CountValue writes
  // would be lost and ToWhole would read "1.5k" as 1.
  command.add_option("-c,--count", texts.count, countHelp)
      ->type_name("N")
      ->transform(CountValue(1));
}

// json is the option that AddJson returned, so --json has to be declared first.
CLI::Option* AddReports(CLI::App& command, RunLimitTexts& texts, CLI::Option* json, bool& csv) {
  CLI::Option* reports =
      command
          .add_option("--report-interval", texts.reportInterval,
                      "Every SECONDS (" + Plain(kShortestReport) + " to " +
                          std::string(kMaxSecondsText) +
                          "), one report line on standard output (JSON with --json, CSV with "
                          "--csv), terminal or not")
          ->type_name("SECONDS")
          ->check(SecondsValue(kShortestReport));
  command.add_flag("--csv", csv, "Reports and the summary as CSV, with a header line")
      ->excludes(json);
  return reports;
}

// For use after the parse. An empty text can stand for "not given" because the validators
// themselves refuse an empty value.
void FinishLimits(const RunLimitTexts& texts, double& durationSeconds, std::uint64_t& count,
                  double& reportSeconds) {
  if (!texts.duration.empty()) durationSeconds = ToNumber(texts.duration);
  if (!texts.count.empty()) count = ToWhole(texts.count);
  if (!texts.reportInterval.empty()) reportSeconds = ToNumber(texts.reportInterval);
}

void CheckPlotIsNotInput(const std::string& plotPath, const std::string& input) {
  if (plotPath.empty()) return;
  const auto plot = platform::IdentifyPath(plotPath);
  // Without an identity for the chart's path there is nothing to compare with the input.
  if (!plot) return;
  std::optional<platform::FileIdentity> read;
  if (input == "-") {
    read = platform::File::StandardInput(nullptr).Identify();
  } else {
    read = platform::IdentifyPath(input);
  }
  // Refuses only a proven match; an input that cannot be identified passes here without a message.
  if (read && plot->SameFile(*read)) {
    UsageProblem("--plot " + plotPath + " is the replay input " +
                 (input == "-" ? std::string("(standard input)") : input) +
                 ", which the chart would replace");
  }
}

std::string FlagGivenAValue(CLI::App& app, const std::vector<std::string>& args,
                            std::string& commandName) {
  commandName.clear();
  if (args.empty()) return {};
  CLI::App* command = &app;
  // The filter that accepts everything matters: without one, CLI11 returns only the subcommands
  // already parsed, and before the parse there are none.
  for (CLI::App* sub : app.get_subcommands([](CLI::App*) { return true; })) {
    if (sub->get_name() == args[0]) {
      command = sub;
      commandName = args[0];
    }
  }
  for (const std::string& arg : args) {
    // Everything after "--" is positional, even if it looks like a flag.
    if (arg == "--") break;
    const auto equals = arg.find('=');
    if (arg.rfind("--", 0) != 0 || equals == std::string::npos) continue;
    const std::string name = arg.substr(0, equals);
    const CLI::Option* option = command->get_option_no_throw(name);
    // Left to the parse are unknown names, options that do take a value, and flags declared with
    // "{}", for which CLI11 keeps a list of flag names.
    if (option == nullptr || option->get_expected_max() != 0 || !option->get_fnames().empty()) {
      continue;
    }
    return name + " is a flag and takes no value: give " + name + " alone, or leave it out";
  }
  return {};
}

std::string OptionGivenTwice(const CLI::App& app) {
  std::vector<const CLI::App*> commands{&app};
  // Called without a filter, this gives the subcommands that were parsed, so it finds them only
  // after the parse. The program's own options are checked first.
  for (const CLI::App* sub : app.get_subcommands()) commands.push_back(sub);
  for (const CLI::App* command : commands) {
    for (const CLI::Option* option : command->get_options()) {
      // An option that takes a list (merge's inputs) is given once with all of them.
      if (option->count() > 1 && option->get_expected_max() <= 1) {
        return option->get_name() + " is given more than once";
      }
    }
  }
  return {};
}

void UsageProblem(const std::string& message) {
  // The dispatcher turns every parse error into a usage error of the subcommand it was in.
  throw CLI::ValidationError(message);
}

}  // namespace trelvik::cli
