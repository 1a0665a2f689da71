// Windows: the executable's folder from GetModuleFileNameA.
#include "platform/module_path.h"

#include <windows.h>

#include <string>

namespace trelvik::platform {

char PathSeparator() {
  return '\\';
}

std::string ExecutableDirectory() {
  // A path that does not fit is cut short by the system; grow until it fits rather than
  // return a wrong directory.
  std::string path(512, '\0');
  for (;;) {
    const DWORD size = static_cast<DWORD>(path.size());
    const DWORD length = GetModuleFileNameA(nullptr, path.data(), size);
    if (length == 0) return {};
    if (length < size) {
      path.resize(length);
      break;
    }
    if (path.size() >= 32768) return {};
    path.resize(path.size() * 2);
  }
  const std::size_t backslash = path.rfind('\\');
  if (backslash == std::string::npos || backslash == 0) return {};
  path.resize(backslash);
  return path;
}

}  // namespace trelvik::platform
