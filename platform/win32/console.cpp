// Windows console: the C runtime's descriptors, the console screen buffer's window, binary mode.
#include "platform/console.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>

#include "platform/detail/system.h"

namespace trelvik::platform {

namespace {

int Descriptor(StandardStream stream) {
  switch (stream) {
    case StandardStream::kInput:
      return _fileno(stdin);
    case StandardStream::kOutput:
      return _fileno(stdout);
    case StandardStream::kError:
      break;
  }
  return _fileno(stderr);
}

}  // namespace

const std::string_view kTextLineEnd = "\r\n";

namespace detail {

// The C runtime runs a console signal's handler on a thread of its own; nothing to ready.
void SystemReadyThreadForSignals() {}

}  // namespace detail

bool IsTerminal(StandardStream stream) {
  return _isatty(Descriptor(stream)) != 0;
}

int TerminalColumns(StandardStream stream) {
  if (stream == StandardStream::kInput) return 0;
  CONSOLE_SCREEN_BUFFER_INFO info;
  const DWORD handle = stream == StandardStream::kError ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE;
  if (GetConsoleScreenBufferInfo(GetStdHandle(handle), &info) == 0) return 0;
  return info.srWindow.Right - info.srWindow.Left + 1;
}

void UseBinaryInput() {
  _setmode(_fileno(stdin), _O_BINARY);
}

}  // namespace trelvik::platform
