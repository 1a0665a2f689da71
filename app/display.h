// Whether a window can be opened at all, asked before anything loads a toolkit, and what to
// say when it cannot (POSIX: Windows opens its native dialog in-process).
#pragma once

#include <cstdio>
#include <initializer_list>
#include <string>

#include "platform/environment.h"
#include "platform/exec.h"
#include "platform/module_path.h"

namespace trelvik::app {

// A variable's value; empty when unset, as the toolkit treats an empty one.
inline std::string Setting(const char* name) {
  return platform::EnvironmentVariable(name).value_or(std::string());
}

inline bool DisplayAvailable() {
  return !Setting("DISPLAY").empty() || !Setting("WAYLAND_DISPLAY").empty() ||
         !Setting("QT_QPA_PLATFORM").empty();
}

// How the user can run the command line from where they are: "trelvik" when PATH finds the
// program beside this one (or at one of the relative places given), else its full path.
inline std::string CommandLineCommand(std::initializer_list<const char*> places) {
  const std::string here = platform::ExecutableDirectory();
  if (here.empty()) return "trelvik";
  for (const char* place : places) {
    const std::string program = platform::CanonicalPath(here + platform::PathSeparator() + place);
    if (program.empty() || !platform::IsRunnable(program)) continue;
    return platform::FindOnPath("trelvik") == program ? std::string("trelvik") : program;
  }
  return "trelvik";
}

// Without a display the toolkit would abort; say what to use instead, in one line. Returns the
// exit code.
inline int ReportNoDisplay(const std::string& command) {
  std::fprintf(stderr,
               "trelvik: no display to open the window on (DISPLAY and WAYLAND_DISPLAY are "
               "unset); the command line needs none: %s --help\n",
               command.c_str());
  return 1;
}

// A display that is set but cannot be used (a stale DISPLAY over SSH, a Wayland display without
// the toolkit's Wayland plugin): one line, exit 1.
inline int ReportUnreachableDisplay(const char* variable, const std::string& display,
                                    const char* reason, const std::string& command) {
  std::fprintf(stderr,
               "trelvik: cannot open the window on display '%s' (%s): %s; the command line "
               "needs none: %s --help\n",
               display.c_str(), variable, reason, command.c_str());
  return 1;
}

}  // namespace trelvik::app
