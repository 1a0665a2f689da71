// What the subcommands share once their command line has been read.
#pragma once

#include <cstddef>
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

// Some bytes of standard input (io.readInput, or io.in where that is not set): got is 0 only at
// its end.
platform::FileStatus ReadSomeInput(Io& io, char* buffer, std::size_t size, std::size_t& got);

// "trelvik COMMAND: message" on io.err (and with io.jsonErrors an object on io.out); returns
// code.
int Fail(const std::string& command, const std::string& message, Io& io, int code = kExitFailed);

// A failure as a value: what went wrong (without "trelvik COMMAND: ") and the exit code. The
// steps that can fail return one; the command prints it once, by Fail, with the same code in
// the text and the JSON.
struct Failure {
  std::string message;
  int code = kExitFailed;
};
inline int Fail(const std::string& command, const Failure& failure, Io& io) {
  return Fail(command, failure.message, io, failure.code);
}

// Once per run of send --gzip or batch --gzip, unless quiet: a collector gets a zlib stream,
// which it must inflate itself (not every collector can).
void NoteZlib(const std::string& command, bool quiet, Io& io);

// The file of a --plot chart. Open makes a new temporary file beside the target before the
// run, so that a target that cannot be written is found before anything is sent; Commit writes
// the chart into it and renames it over the target. A run that ends without a chart, or whose
// chart cannot be written whole, leaves the target as it was.
class PlotFile {
 public:
  PlotFile() = default;
  ~PlotFile();
  PlotFile(const PlotFile&) = delete;
  PlotFile& operator=(const PlotFile&) = delete;

  // False, with the failure, when the target cannot be replaced by a chart.
  bool Open(const std::string& path, Failure& failure);
  bool Commit(const std::string& svg, Failure& failure);

 private:
  void Discard();

  std::string shown_;      // as the user gave it
  std::string target_;     // through links
  std::string temporary_;  // empty once renamed or removed
  platform::File file_;
};

// The endpoint resolved, or nullopt with a failure that says, for a family the host does not
// have or the system lacks, which one in plain words.
// A sockets start-up must be in force (name look-ups need one on some systems).
std::optional<platform::IpEndpoint> Resolve(const Endpoint& endpoint, Failure& failure);

// The sender's source, of the target's family, checked to be an address of this machine.
std::optional<platform::IpEndpoint> ResolveSource(const Source& source,
                                                  const platform::IpEndpoint& target,
                                                  Failure& failure);

}  // namespace trelvik::cli
