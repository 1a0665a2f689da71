// trelvik: with any argument the command line, which never opens a window; with none, the
// window of this system.
#include "app/window.h"
#include "cli/command_line.h"

int main(int argc, char** argv) {
  if (trelvik::cli::WantsCommandLine(argc)) {
    return trelvik::cli::Main(argc, argv, trelvik::app::WindowToolkit);
  }
  return trelvik::app::OpenWindow();
}
