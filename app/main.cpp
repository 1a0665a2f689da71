// trelvik: with any argument the command line, which never loads the window's toolkit; with
// none, the window program installed beside it takes over the process.
#include <cstdio>
#include <string>

#include "app/display.h"
#include "cli/command_line.h"
#include "platform/exec.h"
#include "platform/module_path.h"

namespace {

// Beside this program in the build tree; TRELVIK_WINDOW_INSTALLED (relative to the binary
// folder) where an install puts it.
std::string FindWindowProgram() {
  const std::string here = trelvik::platform::ExecutableDirectory();
  if (here.empty()) return {};
  const char separator = trelvik::platform::PathSeparator();
  for (const char* candidate : {"trelvik-window", TRELVIK_WINDOW_INSTALLED}) {
    std::string path = here + separator + candidate;
    if (trelvik::platform::IsRunnable(path)) return path;
  }
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  if (trelvik::cli::WantsCommandLine(argc)) return trelvik::cli::Main(argc, argv);
  if (!trelvik::app::DisplayAvailable()) return trelvik::app::ReportNoDisplay();
  const std::string window = FindWindowProgram();
  if (window.empty()) {
    std::fputs(
        "trelvik: this installation has no window (trelvik-window is missing).\n"
        "Use the command line instead: trelvik --help\n",
        stderr);
    return 1;
  }
  char* windowArgv[] = {const_cast<char*>(window.c_str()), nullptr};
  const std::string reason = trelvik::platform::ReplaceProcess(window, windowArgv);
  std::fprintf(stderr, "trelvik: cannot start %s: %s\n", window.c_str(), reason.c_str());
  return 1;
}
