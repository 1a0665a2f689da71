#include "cli/arguments.h"

#include <charconv>
#include <cmath>
#include <ostream>

#include "platform/sockets.h"

namespace trelvik::cli {

namespace {

bool AllDigits(const std::string& text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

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
      range);
}

CLI::Validator PositiveNumber(const char* what) {
  return CLI::Validator(
      [what](std::string& text) -> std::string {
        // strtod alone would take "inf", "nan", hex and leading blanks.
        bool digit = false;
        bool point = false;
        for (char c : text) {
          if (c >= '0' && c <= '9') {
            digit = true;
          } else if (c == '.' && !point) {
            point = true;
          } else {
            return text + " is not a number of " + what;
          }
        }
        if (!digit) return text + " is not a number of " + what;
        const double value = std::strtod(text.c_str(), nullptr);
        if (!(value > 0.0) || !std::isfinite(value)) return text + " must be above 0";
        return {};
      },
      std::string("> 0 ") + what);
}

std::uint64_t ToWhole(const std::string& text) {
  std::uint64_t value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

double ToPositive(const std::string& text) {
  return std::strtod(text.c_str(), nullptr);
}

void AddEndpointOptions(CLI::App& command, Endpoint& endpoint, const char* hostFlag,
                        const char* hostHelp, std::uint64_t lowestPort) {
  command.add_option(hostFlag, endpoint.host, hostHelp)->capture_default_str();
  command.add_option("--port", endpoint.port, "UDP port")
      ->check(WholeNumber(lowestPort, 65535))
      ->capture_default_str();
}

std::optional<std::uint32_t> Resolve(const std::string& command, const std::string& host, Io& io) {
  platform::NetStatus status;
  const auto address = platform::ResolveIpv4(host, &status);
  if (!address) {
    Fail(command, "cannot resolve " + host + " to an IPv4 address: " + platform::Describe(status),
         io);
  }
  return address;
}

int Fail(const std::string& command, const std::string& message, Io& io) {
  io.err << "trelvik " << command << ": " << message << '\n';
  io.err.flush();
  return kExitFailed;
}

}  // namespace trelvik::cli
