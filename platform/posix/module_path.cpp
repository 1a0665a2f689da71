// POSIX (Linux): the executable's folder from /proc/self/exe.
#include "platform/module_path.h"

#include <unistd.h>

#include <climits>

namespace trelvik::platform {

// Finds the folder that holds the running executable and gives the path separator.
char PathSeparator() {
  return '/';
}

std::string ExecutableDirectory() {
  char path[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", path, sizeof path);
  // readlink adds no ending zero, and a result that fills the buffer may have been cut, so it is
  // refused.
  if (length <= 0 || static_cast<std::size_t>(length) >= sizeof path) return {};
  std::string directory(path, static_cast<std::size_t>(length));
  const std::size_t slash = directory.rfind('/');
  if (slash == std::string::npos || slash == 0) return {};
  directory.resize(slash);
  return directory;
}

}  // namespace trelvik::platform
