// The few things the command line needs from the process's console, behind one seam.
#pragma once

#include <atomic>

namespace trelvik::cli {

// Whether standard error is a terminal, where live progress lines make sense.
bool StderrIsTerminal();

// The width of the terminal on standard error, or 0 when it cannot be read.
int StderrColumns();
// The same for standard output; 0 also when it is no terminal.
int StdoutColumns();

// Standard input hands over its bytes unchanged (no line-end translation).
void UseBinaryStdin();

// Ctrl+C (and SIGTERM where there is one) raises the returned flag; the next one ends the
// process the usual way, so a stuck run can still be killed from the keyboard.
const std::atomic<int>& InstallStopSignals();

}  // namespace trelvik::cli
