// POSIX: execv.
#include "platform/exec.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace trelvik::platform {

std::string ReplaceProcess(const std::string& path, char* const argv[]) {
  execv(path.c_str(), argv);
  return std::strerror(errno);
}

bool IsRunnable(const std::string& path) {
  return access(path.c_str(), X_OK) == 0;
}

}  // namespace trelvik::platform
