// The window on systems with the Qt window: trelvik-window, found beside this program (build
// tree) or where an install puts it, takes over the process.
#include <cstdio>
#include <string>

#include "app/display.h"
#include "app/window.h"
#include "platform/exec.h"
#include "platform/module_path.h"

namespace trelvik::app {

namespace {

// Beside this program in the build tree; TRELVIK_WINDOW_INSTALLED (relative to the binary
// folder) where an install puts it.
std::string FindWindowProgram() {
  const std::string here = platform::ExecutableDirectory();
  if (here.empty()) return {};
  const char separator = platform::PathSeparator();
  for (const char* candidate : {"trelvik-window", TRELVIK_WINDOW_INSTALLED}) {
    std::string path = here + separator + candidate;
    if (platform::IsRunnable(path)) return path;
  }
  return {};
}

}  // namespace

std::string WindowToolkit() {
  return FindWindowProgram().empty() ? std::string() : std::string(TRELVIK_TOOLKIT_TEXT);
}

int OpenWindow() {
  if (!DisplayAvailable()) return ReportNoDisplay(CommandLineCommand({"trelvik"}));
  const std::string window = FindWindowProgram();
  if (window.empty()) {
    std::fprintf(stderr,
                 "trelvik: this installation has no window (trelvik-window is missing); the "
                 "command line needs none: %s --help\n",
                 CommandLineCommand({"trelvik"}).c_str());
    return 1;
  }
  char* windowArgv[] = {const_cast<char*>(window.c_str()), nullptr};
  const std::string reason = platform::ReplaceProcess(window, windowArgv);
  std::fprintf(stderr, "trelvik: cannot start %s: %s\n", window.c_str(), reason.c_str());
  return 1;
}

}  // namespace trelvik::app
