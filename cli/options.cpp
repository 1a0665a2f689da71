/*
 * Checks option texts while the command line is parsed and declares the options that several
 * subcommands share. A validator returns an empty string to accept a text or a message to refuse
 * it, and RateValue and CountValue also rewrite the text they accept. The values stay strings
 * until the parse is over; ToWhole, ToNumber and SourceOf then convert them without reporting
 * errors, so they rely on the matching validator having passed the text. FlagGivenAValue looks at
 * the raw arguments before the parse, while OptionGivenTwice needs the parsed result.
 */
#include "cli/options.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <optional>

#include "platform/file.h"

namespace trelvik::cli {

namespace {

// An empty text is refused, so a caller that allows an empty part, as CountValue does in ".5k",
// has to test for that first.
bool AllDigits(const std::string& text) {
  if (text.empty()) return false;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Digits with at most one point; strtod alone would also take "inf", "nan", hex and blanks.
std::string PositiveProblem(const std::string& text, const char* unit) {
  bool digit = false;
  bool point = false;
  for (const char c : text) {
    if (c >= '0' && c <= '9') {
      digit = true;
    } else if (c == '.' && !point) {
      point = true;
    } else {
      return text + " is not a number of " + unit;
    }
  }
  // A lone "." gets through the loop without any digit.
  if (!digit) return text + " is not a number of " + unit;
  const double value = std::strtod(text.c_str(), nullptr);
  // "0.0", or a fraction so small that it underflows to 0, fails the first test; digits too many
  // for a double become infinity and fail the second.
  if (!(value > 0.0) || !std::isfinite(value)) return text + " must be above 0";
  return {};
}

// %g drops trailing zeros, so 0.001 prints as "0.001", where std::to_string would give "0.001000".
std::string Plain(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.10g", value);
  return text;
}

// A text to repeat in a message; 400 digits are shown as their first few.
std::string Shown(const std::string& text) {
  constexpr std::size_t kShown = 24;
  if (text.size() <= kShown) return text;
  return text.substr(0, kShown) + "... (" + std::to_string(text.size()) + " characters)";
}

// The order of the tests matters: notation first, then size by counting digits, and strtod only on
// what is left. Returns an empty string when the text is good.
std::string SecondsProblem(const std::string& input, double shortest) {
  const std::string text = Shown(input);
  const std::string notation =
      text +
      ": write seconds as digits with at most one point, such as 2.5 (no sign, exponent "
      "or unit), above 0 and at most " +
      kMaxSecondsText;
  bool digit = false;
  bool point = false;
  std::size_t wholeDigits = 0;  // before the point, leading zeros not counted
  // Walks the full input, not text, which Shown may have cut and which serves only the messages.
  for (const char c : input) {
    if (c >= '0' && c <= '9') {
      digit = true;
      // "007.5" counts as 1: the leading zeros are skipped and the 5 comes after the point. Eleven
      // counted digits mean at least 10000000000, which is over kMaxSeconds whatever follows,
      // while ten may still fit and are compared by value.
      if (!point && (wholeDigits > 0 || c != '0')) ++wholeDigits;
    } else if (c == '.' && !point) {
      point = true;
    } else {
      return notation;
    }
  }
  if (!digit) return notation;
  const std::string over = text + " is over " + kMaxSecondsText + " seconds (about 31 years)";
  // strtod would make "inf" of 400 digits.
  if (wholeDigits > 10) return over;
  const double value = std::strtod(input.c_str(), nullptr);
  // Catches what the digit count lets through, such as 9999999999 or 1000000000.5; 1000000000
  // itself is accepted.
  if (value > kMaxSeconds) return over;
  if (!(value > 0.0)) return text + " must be above 0";
  // With shortest 0 this never applies, since the line before has already refused everything not
  // above 0.
  if (value < shortest) return text + " is below the shortest, " + Plain(shortest) + " seconds";
  return {};
}

// The decimal multiple of a k (or K), M or G at the end of a number: "10k" is 10000.
int SuffixPower(std::string& text) {
  // A lone "k" has no number before it; it keeps its letter, and the caller then refuses it as not
  // a number.
  if (text.size() < 2) return 0;
  int power = 0;
  switch (text.back()) {
    case 'k':
    case 'K':
      power = 3;
      break;
    // M and G count in upper case only: "10m" falls to the default, keeps its letter and is
    // refused by the caller.
    case 'M':
      power = 6;
      break;
    case 'G':
      power = 9;
      break;
    default:
      return 0;
  }
  text.pop_back();
  return power;
}

}  // namespace

// Decimal digits only: no sign, no hex, no exponent.
CLI::Validator WholeNumber(std::uint64_t min, std::uint64_t max) {
  const std::string range = std::to_string(min) + " to " + std::to_string(max);
  // The lambda holds min, max and range as copies because it runs during the parse, long after
  // this function has returned.
  return CLI::Validator(
      [min, max, range](std::string& text) -> std::string {
        if (!AllDigits(text)) return Shown(text) + " is not a whole number (" + range + ")";
        std::uint64_t value = 0;
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
        // Digits alone can still exceed 64 bits: for 18446744073709551616 from_chars reports an
        // error and leaves value at 0, which would pass as a real 0 if only the bounds were
        // tested.
        if (ec != std::errc() || end != text.data() + text.size() || value < min || value > max)
          return Shown(text) + " is out of range (" + range + ")";
        return {};
      },
      "");
}

// The result of from_chars is ignored, so an unchecked text gives a wrong number rather than an
// error: "12k" would read as 12 and "abc" as 0.
std::uint64_t ToWhole(const std::string& text) {
  std::uint64_t value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

// RateValue also passes the word "max", in which strtod finds no number and returns 0.
double ToNumber(const std::string& text) {
  return std::strtod(text.c_str(), nullptr);
}

CLI::Validator SecondsValue(double shortest) {
  return CLI::Validator([shortest](std::string& text) { return SecondsProblem(text, shortest); },
                        "");
}

// Rewrites the text to the number it means, so the conversion after the parse reads it as is.
CLI::Validator RateValue() {
  return CLI::Validator(
      [](std::string& text) -> std::string {
        // Accepted before the number checks, which would refuse the word, and left unchanged.
        if (text == "max") return {};
        std::string number = text;
        const int power = SuffixPower(number);
        // Only whether this is empty counts. Its message would show number, which has lost its
        // suffix, so the one returned below names the text as the user typed it.
        const std::string problem = PositiveProblem(number, "datagrams per second");
        if (!problem.empty())
          return text + " is not a rate (a number above 0, with k, M or G), or max";
        char scaled[64];
        // 17 significant digits read back as the same double. "1.5k" becomes "1500", but 10 to the
        // 17th or more comes out with an exponent, such as "1e+17": ToNumber reads that, while
        // this validator would refuse it if it ran on its own result.
        std::snprintf(scaled, sizeof scaled, "%.17g",
                      std::strtod(number.c_str(), nullptr) * std::pow(10.0, power));
        text = scaled;
        return {};
      },
      "");
}

// A whole count, with k, M or G allowed ("1.5k" is 1500; "1.5" and "1.2345k" are not whole).
CLI::Validator CountValue(std::uint64_t min) {
  return CLI::Validator(
      [min](std::string& text) -> std::string {
        const std::string problem =
            text + " is not a whole number (" + std::to_string(min) + " or more, with k, M or G)";
        std::string number = text;
        const int power = SuffixPower(number);
        // Only the first point splits the number. A second one stays in the fraction, where
        // AllDigits refuses it. Without a point, whole is the entire number.
        const auto point = number.find('.');
        std::string whole = number.substr(0, point);
        // Zeros at the end of the fraction are dropped next, so "2.0" counts as whole and "1.500k"
        // needs one place, not three.
        std::string fraction = point == std::string::npos ? "" : number.substr(point + 1);
        while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
        // One part may be missing when a suffix is given: ".5k" is 500 and "5.k" is 5000. With
        // both empty, as in "." or ".0k", there is no number.
        if ((whole.empty() && fraction.empty()) || (!whole.empty() && !AllDigits(whole)) ||
            (!fraction.empty() && !AllDigits(fraction)) ||
            (point != std::string::npos && power == 0 && whole.empty())) {
          return problem;
        }
        // Must come before the padding below: power - fraction.size() is unsigned and would wrap
        // to a huge count for a longer fraction. For "1.25k" the power is 3, so "1", "25" and one
        // "0" join to 1250.
        if (static_cast<int>(fraction.size()) > power) return problem;
        // Shift the point right by power places; then it must be a whole number that fits.
        std::string digits = whole + fraction + std::string(power - fraction.size(), '0');
        std::uint64_t value = 0;
        const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
        // Every character is a digit by now, so this means more than 64 bits, as with
        // "20000000000G".
        if (ec != std::errc() || end != digits.data() + digits.size()) {
          return text + " is out of range (" + std::to_string(min) + " to " +
                 std::to_string(std::numeric_limits<std::uint64_t>::max()) + ")";
        }
        if (value < min) return problem;
        // The suffix has to go because ToWhole stops at the first character that is not a digit.
        text = std::to_string(value);
        return {};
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

CLI::Option* AddJson(CLI::App& command, bool& json, const char* help) {
  return command.add_flag("-J,--json", json, help);
}

void AddPlot(CLI::App& command, std::string& path, const char* what) {
  command
      .add_option(
          "--plot", path,
          std::string("Also draw the rates per second (") + what + ") as an SVG chart in FILE")
      ->type_name("FILE.svg");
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
