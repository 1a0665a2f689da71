#include "cli/options.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace trelvik::cli {

namespace {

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
  if (!digit) return text + " is not a number of " + unit;
  const double value = std::strtod(text.c_str(), nullptr);
  if (!(value > 0.0) || !std::isfinite(value)) return text + " must be above 0";
  return {};
}

// The decimal multiple of a k (or K), M or G at the end of a number: "10k" is 10000.
int SuffixPower(std::string& text) {
  if (text.size() < 2) return 0;
  int power = 0;
  switch (text.back()) {
    case 'k':
    case 'K':
      power = 3;
      break;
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
  return CLI::Validator(
      [min, max, range](std::string& text) -> std::string {
        if (!AllDigits(text)) return text + " is not a whole number (" + range + ")";
        std::uint64_t value = 0;
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (ec != std::errc() || end != text.data() + text.size() || value < min || value > max)
          return text + " is out of range (" + range + ")";
        return {};
      },
      "");
}

std::uint64_t ToWhole(const std::string& text) {
  std::uint64_t value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

double ToNumber(const std::string& text) {
  return std::strtod(text.c_str(), nullptr);
}

CLI::Validator PositiveNumber(const char* unit) {
  return CLI::Validator([unit](std::string& text) { return PositiveProblem(text, unit); }, "");
}

// Rewrites the text to the number it means, so the conversion after the parse reads it as is.
CLI::Validator RateValue() {
  return CLI::Validator(
      [](std::string& text) -> std::string {
        if (text == "max") return {};
        std::string number = text;
        const int power = SuffixPower(number);
        const std::string problem = PositiveProblem(number, "datagrams per second");
        if (!problem.empty())
          return text + " is not a rate (a number above 0, with k, M or G), or max";
        char scaled[64];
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
        const auto point = number.find('.');
        std::string whole = number.substr(0, point);
        std::string fraction = point == std::string::npos ? "" : number.substr(point + 1);
        while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
        if ((whole.empty() && fraction.empty()) || (!whole.empty() && !AllDigits(whole)) ||
            (!fraction.empty() && !AllDigits(fraction)) ||
            (point != std::string::npos && power == 0 && whole.empty())) {
          return problem;
        }
        if (static_cast<int>(fraction.size()) > power) return problem;
        // Shift the point right by power places; then it must be a whole number that fits.
        std::string digits = whole + fraction + std::string(power - fraction.size(), '0');
        std::uint64_t value = 0;
        const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
        if (ec != std::errc() || end != digits.data() + digits.size()) {
          return text + " is out of range (" + std::to_string(min) + " to " +
                 std::to_string(std::numeric_limits<std::uint64_t>::max()) + ")";
        }
        if (value < min) return problem;
        text = std::to_string(value);
        return {};
      },
      "");
}

namespace {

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

void AddHost(CLI::App& command, const char* flags, Endpoint& endpoint, const char* help) {
  command.add_option(flags, endpoint.host, help)->type_name("HOST")->default_str("127.0.0.1");
  CLI::Option* v4 = command.add_flag_callback(
      "-4", [&endpoint] { endpoint.family = platform::FamilyChoice::kV4; }, "IPv4 only");
  CLI::Option* v6 = command.add_flag_callback(
      "-6", [&endpoint] { endpoint.family = platform::FamilyChoice::kV6; },
      "IPv6 only (the default host is then ::1)");
  v4->excludes(v6);
}

void AddPort(CLI::App& command, std::string& port, std::uint64_t lowest, const char* help) {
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
  command.add_option("-d,--duration", texts.duration, "Stop after this many seconds (above 0)")
      ->type_name("SECONDS")
      ->check(PositiveNumber("seconds"));
  command.add_option("-c,--count", texts.count, countHelp)
      ->type_name("N")
      ->transform(CountValue(1));
}

CLI::Option* AddReports(CLI::App& command, RunLimitTexts& texts, CLI::Option* json, bool& csv) {
  CLI::Option* reports =
      command
          .add_option("--report-interval", texts.reportInterval,
                      "Every SECONDS, one report line on standard output (JSON with --json, CSV "
                      "with --csv), terminal or not")
          ->type_name("SECONDS")
          ->check(PositiveNumber("seconds"));
  command.add_flag("--csv", csv, "Reports and the summary as CSV, with a header line")
      ->excludes(json);
  return reports;
}

void FinishLimits(const RunLimitTexts& texts, double& durationSeconds, std::uint64_t& count,
                  double& reportSeconds) {
  if (!texts.duration.empty()) durationSeconds = ToNumber(texts.duration);
  if (!texts.count.empty()) count = ToWhole(texts.count);
  if (!texts.reportInterval.empty()) reportSeconds = ToNumber(texts.reportInterval);
}

void UsageProblem(const std::string& message) {
  // The dispatcher turns every parse error into a usage error of the subcommand it was in.
  throw CLI::ValidationError(message);
}

}  // namespace trelvik::cli
