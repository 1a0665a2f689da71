// The command-line front end: `trelvik SUBCOMMAND ...`. Never creates a window.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

namespace trelvik::cli {

// Any argument at all (a subcommand, --help, --version) selects the command line.
inline bool WantsCommandLine(int argc) {
  return argc > 1;
}

// Runs the command line on the process's own streams; returns the exit code
// (0 done, 1 failed, 2 usage).
int Main(int argc, char** argv);

inline constexpr int kExitDone = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;

// Where a command reads and writes, and how it is told to stop; Main fills it from the
// process, tests from their own streams.
struct Io {
  Io(std::ostream& output, std::ostream& errors, std::istream& input)
      : out(output), err(errors), in(input) {}

  std::ostream& out;
  std::ostream& err;
  std::istream& in;
  // Redraw a live progress line on err once a second (err is a terminal).
  bool progress = false;
  // The terminal's width for that line; 0: unknown.
  int columns = 0;
  // Failures also as one JSON object on out (the command was given --json).
  bool jsonErrors = false;
  // Above 0: end the running batch or listen as if its limit was reached.
  const std::atomic<int>* stop = nullptr;
  // listen: called with the bound port once the socket is bound (port 0 lets the system pick).
  std::function<void(std::uint16_t port)> listening;

  [[nodiscard]] bool StopRequested() const { return stop != nullptr && stop->load() > 0; }
};

// args: everything after the program name.
int Run(const std::vector<std::string>& args, Io& io);

}  // namespace trelvik::cli
