// The command-line front end: `trelvik SUBCOMMAND ...`. Never creates a window.
#pragma once

namespace trelvik::cli {

// Any argument at all (a subcommand, --help, --version) selects the command line.
inline bool WantsCommandLine(int argc) { return argc > 1; }

// Runs the command line on the process's own streams; returns the exit code
// (0 done, 1 failed, 2 usage).
int Main(int argc, char** argv);

}  // namespace trelvik::cli
