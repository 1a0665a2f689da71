// Command-line values shared by the subcommands: checked numbers, the target, the texts.
#pragma once

#include <CLI/CLI.hpp>
#include <cstdint>
#include <optional>
#include <string>

#include "cli/command_line.h"

namespace trelvik::cli {

// Decimal digits only (no sign, no hex), min to max.
CLI::Validator WholeNumber(std::uint64_t min, std::uint64_t max);
// A decimal number above zero, fractions allowed: seconds, rates.
CLI::Validator PositiveNumber(const char* what);

// Values a validator has already accepted.
std::uint64_t ToWhole(const std::string& text);
double ToPositive(const std::string& text);

// --host/--bind and --port, with the defaults and bounds of one subcommand.
struct Endpoint {
  std::string host = "127.0.0.1";
  std::string port = "6789";
};
void AddEndpointOptions(CLI::App& command, Endpoint& endpoint, const char* hostFlag,
                        const char* hostHelp, std::uint64_t lowestPort);

// The host as an IPv4 address in network byte order, or a one-line failure on io.err.
// A sockets start-up must be in force (name look-ups need one on some systems).
std::optional<std::uint32_t> Resolve(const std::string& command, const std::string& host, Io& io);

// "trelvik COMMAND: message" on io.err; returns kExitFailed.
int Fail(const std::string& command, const std::string& message, Io& io);

}  // namespace trelvik::cli
