// Windows: _execv from the C runtime.
#include "platform/exec.h"

#include <io.h>
#include <process.h>

#include <cerrno>
#include <cstring>

namespace trelvik::platform {

std::string ReplaceProcess(const std::string& path, char* const argv[]) {
  _execv(path.c_str(), argv);
  return std::strerror(errno);
}

bool IsRunnable(const std::string& path) {
  return _access(path.c_str(), 0) == 0;
}

}  // namespace trelvik::platform
