// What the subcommands share once their command line has been read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "cli/command_line.h"
#include "platform/sockets.h"

namespace trelvik::cli {

// A host (an address of either family or a name) and a port, as checked by the parser.
struct Endpoint {
  std::string host;  // empty: the loopback address of the family chosen
  int port = 6789;
  platform::FamilyChoice family = platform::FamilyChoice::kAny;
};

// A sender's --bind ADDR[:PORT] ("[v6]:PORT" with a port); port 0: any.
struct Source {
  std::string host;
  int port = 0;
};

// Splits ADDR, ADDR:PORT, [V6] and [V6]:PORT; a text with two or more colons outside brackets is
// an IPv6 address without a port. False when the port is not a number from 0 to 65535.
bool ParseSource(const std::string& text, Source& source);

// "trelvik COMMAND: message" on io.err (and with io.jsonErrors an object on io.out); returns
// code.
int Fail(const std::string& command, const std::string& message, Io& io, int code = kExitFailed);

// Once per run of send --gzip or batch --gzip, unless quiet: a collector gets a zlib stream,
// which it must inflate itself (not every collector can).
void NoteZlib(const std::string& command, bool quiet, Io& io);

// Writes a --plot chart (empty text: checks that it can be written before a long run); false,
// with the failure reported, when it cannot.
bool WritePlotFile(const std::string& command, const std::string& path, const std::string& text,
                   Io& io);

// The endpoint resolved, or a one-line failure on io.err that says, for a family the host does
// not have or the system lacks, which one in plain words.
// A sockets start-up must be in force (name look-ups need one on some systems).
std::optional<platform::IpEndpoint> Resolve(const std::string& command, const Endpoint& endpoint,
                                            Io& io);

// The sender's source, of the target's family, checked to be an address of this machine.
std::optional<platform::IpEndpoint> ResolveSource(const std::string& command, const Source& source,
                                                  const platform::IpEndpoint& target, Io& io);

}  // namespace trelvik::cli
