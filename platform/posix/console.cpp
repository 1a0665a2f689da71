// POSIX console: isatty and the terminal's window size.
#include "platform/console.h"

#include <sys/ioctl.h>
#include <unistd.h>

namespace trelvik::platform {

namespace {

int Descriptor(StandardStream stream) {
  switch (stream) {
    case StandardStream::kInput:
      return STDIN_FILENO;
    case StandardStream::kOutput:
      return STDOUT_FILENO;
    case StandardStream::kError:
      break;
  }
  return STDERR_FILENO;
}

}  // namespace

const std::string_view kTextLineEnd = "\n";

bool IsTerminal(StandardStream stream) {
  return isatty(Descriptor(stream)) != 0;
}

int TerminalColumns(StandardStream stream) {
  winsize size{};
  if (ioctl(Descriptor(stream), TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}

void UseBinaryInput() {}

}  // namespace trelvik::platform
