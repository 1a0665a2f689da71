// The process's console: whether a standard stream is a terminal and how wide, standard input
// in binary, the line end of text written to standard output, and the stop signals.
#pragma once

#include <atomic>
#include <string_view>

namespace trelvik::platform {

enum class StandardStream { kInput, kOutput, kError };

bool IsTerminal(StandardStream stream);
// The terminal's width, or 0 when the stream is no terminal or its width cannot be read.
int TerminalColumns(StandardStream stream);

// Standard input hands over its bytes unchanged (no line-end translation).
void UseBinaryInput();

// What a line feed written as text becomes on standard output: "\n", or "\r\n" where the
// system's text mode wrote CR LF.
extern const std::string_view kTextLineEnd;

// Ctrl+C and SIGTERM (and Ctrl+Break where there is one) set the returned flag to the number of
// the first of them to come (SIGINT, SIGTERM, ...; always above 0); the next one ends the
// process the usual way, so a stuck run can still be killed from the keyboard. Every wait that
// should end at the flag polls it.
const std::atomic<int>& InstallStopSignals();

}  // namespace trelvik::platform
