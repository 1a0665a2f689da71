// What the subcommands share once their command line has been read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "cli/command_line.h"

namespace trelvik::cli {

// A host (an IPv4 address or a name) and a port, as checked by the parser.
struct Endpoint {
  std::string host = "127.0.0.1";
  int port = 6789;
};

// "trelvik COMMAND: message" on io.err; returns kExitFailed.
int Fail(const std::string& command, const std::string& message, Io& io);

// The host as an IPv4 address in network byte order, or a one-line failure on io.err.
// A sockets start-up must be in force (name look-ups need one on some systems).
std::optional<std::uint32_t> Resolve(const std::string& command, const std::string& host, Io& io);

// "a.b.c.d:port".
std::string Describe(std::uint32_t networkOrderAddress, int port);

}  // namespace trelvik::cli
