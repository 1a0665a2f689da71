// POSIX: the one place that makes a call again when a signal interrupted it (EINTR).
#pragma once

#include <cerrno>

namespace trelvik::platform::posix {

// Calls call() until it returns 0 or more or fails for another reason than a signal, so that a
// signal never reads as the call's failure. Which calls go through it is said in sockets.h and
// tcp.h.
template <typename Call>
auto Retrying(Call call) {
  auto result = call();
  while (result < 0 && errno == EINTR) result = call();
  return result;
}

}  // namespace trelvik::platform::posix
