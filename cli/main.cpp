// The command line on its own, for builds without the window.
#include "cli/command_line.h"

int main(int argc, char** argv) {
  return trelvik::cli::Main(argc, argv);
}
