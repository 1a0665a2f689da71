// The command-line front end: `trelvik SUBCOMMAND ...`. Never creates a window.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

#include "platform/file.h"

namespace trelvik::cli {

// Any argument at all (a subcommand, --help, --version) selects the command line.
inline bool WantsCommandLine(int argc) {
  return argc > 1;
}

// Runs the command line on the process's own streams; returns the exit code
// (0 done, 1 failed, 2 usage). windowToolkit names the toolkit of the window this installation
// can open, empty when it has none (see Io).
int Main(int argc, char** argv, std::function<std::string()> windowToolkit = nullptr);

inline constexpr int kExitDone = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;
// Ctrl+C while a command waited to read its input (nothing was sent) or to write its output
// (128 + SIGINT, as shells report it).
inline constexpr int kExitInterrupted = 130;

// Where a command reads and writes, and how it is told to stop; Main fills it from the
// process, tests from their own streams.
struct Io {
  Io(std::ostream& output, std::ostream& errors, std::istream& input)
      : out(output), err(errors), in(input) {}

  std::ostream& out;
  std::ostream& err;
  std::istream& in;
  // Main reads the process's standard input through this instead of `in`, so that a read
  // that fails says why and Ctrl+C ends the wait; it returns once some bytes have come (up to
  // size), got 0 only at the end.
  std::function<platform::FileStatus(char* buffer, std::size_t size, std::size_t& got)> readInput;
  // Redraw a live progress line on err once a second (err is a terminal).
  bool progress = false;
  // The terminal's width for that line; 0: unknown.
  int columns = 0;
  // The terminal's width on out, which --help wraps to; 0: out is no terminal (80 columns).
  int outColumns = 0;
  // Failures also as one JSON object on out (the command was given --json).
  bool jsonErrors = false;
  // Above 0: end the running batch or listen as if its limit was reached. Main raises it to the
  // number of the signal that asked (SIGINT, SIGTERM); any other value counts as Ctrl+C.
  const std::atomic<int>* stop = nullptr;
  // Main: whether a write to standard output was given up at a stop request (nobody read it).
  std::function<bool()> outputStalled;
  // --version: the toolkit of the window this installation can open, empty (or unset) when it
  // has no window, as a command-line-only install.
  std::function<std::string()> windowToolkit;
  // listen: called with the bound port once the socket is bound (port 0 lets the system pick).
  std::function<void(std::uint16_t port)> listening;
  // batch and listen: called with the metrics endpoint's port once it listens (--metrics).
  std::function<void(std::uint16_t port)> metricsListening;

  [[nodiscard]] bool StopRequested() const { return stop != nullptr && stop->load() > 0; }
  // What the stop flag holds: a signal's number, or 0.
  [[nodiscard]] int StopSignal() const { return stop != nullptr ? stop->load() : 0; }
};

// args: everything after the program name.
int Run(const std::vector<std::string>& args, Io& io);

}  // namespace trelvik::cli
