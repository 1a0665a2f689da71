// POSIX console: isatty, the terminal's window size, and threads made ready for signals.
#include "platform/console.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "platform/detail/system.h"

#if defined(__SANITIZE_THREAD__)
#define TRELVIK_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define TRELVIK_THREAD_SANITIZER 1
#endif
#endif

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

namespace detail {

void SystemReadyThreadForSignals() {
#ifdef TRELVIK_THREAD_SANITIZER
  // ThreadSanitizer holds a signal back until the thread next enters one of its intercepted
  // calls, keeping it in a record made at the thread's first blocking call. GCC 12's runtime
  // makes that record unsafely: a signal that comes meanwhile goes into a second record, which
  // the first then replaces, and the handler never runs. An empty poll is a blocking call that
  // returns at once; made while no handler can be handed a signal, the record is there in time.
  poll(nullptr, 0, 0);
#endif
}

}  // namespace detail

}  // namespace trelvik::platform
