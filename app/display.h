// Whether a window can be opened at all, asked before anything loads a toolkit.
#pragma once

#include <cstdio>
#include <cstdlib>

namespace trelvik::app {

inline bool DisplayAvailable() {
#ifdef _WIN32
  return true;
#else
  const auto set = [](const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
  };
  return set("DISPLAY") || set("WAYLAND_DISPLAY") || set("QT_QPA_PLATFORM");
#endif
}

// Without a display the toolkit would abort; say what to use instead. Returns the exit code.
inline int ReportNoDisplay() {
  std::fputs(
      "trelvik: no display to open the window on (DISPLAY and WAYLAND_DISPLAY are unset).\n"
      "Use the command line instead: trelvik --help\n",
      stderr);
  return 1;
}

}  // namespace trelvik::app
