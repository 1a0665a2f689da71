// trelvik: with no argument the window, with any argument the command line.
#include <clocale>
#include <cstdio>
#include <cstdlib>

#include "app/qt/trelvik_app.h"
#include "cli/command_line.h"

namespace {

bool Set(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

// Without a display the toolkit would abort; say what to use instead.
bool DisplayAvailable() {
#ifdef _WIN32
  return true;
#else
  return Set("DISPLAY") || Set("WAYLAND_DISPLAY") || Set("QT_QPA_PLATFORM");
#endif
}

}  // namespace

int main(int argc, char** argv) {
  if (trelvik::cli::WantsCommandLine(argc)) return trelvik::cli::Main(argc, argv);
  if (!DisplayAvailable()) {
    std::fputs(
        "trelvik: no display to open the window on (DISPLAY and WAYLAND_DISPLAY are unset).\n"
        "Use the command line instead: trelvik --help\n",
        stderr);
    return 1;
  }
  std::setlocale(LC_ALL, "");
  trelvik::app::CTrelvikApp theApp(argc, argv);
  theApp.InitInstance();
  return 0;
}
