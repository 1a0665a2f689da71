// POSIX: execv, realpath and the PATH search.
#include "platform/exec.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace trelvik::platform {

// Starts another program in place of this one and looks programs up by name. FindOnPath tries
// IsRunnable on the folders of PATH in turn and passes the first hit through CanonicalPath;
// ReplaceProcess returns only when execv fails, with the error's text.
std::string ReplaceProcess(const std::string& path, char* const argv[]) {
  execv(path.c_str(), argv);
  return std::strerror(errno);
}

bool IsRunnable(const std::string& path) {
  return access(path.c_str(), X_OK) == 0;
}

std::string CanonicalPath(const std::string& path) {
  char resolved[PATH_MAX];
  if (realpath(path.c_str(), resolved) == nullptr) return {};
  return resolved;
}

std::string FindOnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return {};
  std::string_view rest = path;
  while (true) {
    const std::size_t colon = rest.find(':');
    // An empty entry is the current folder, as the shell takes it.
    const std::string_view folder = rest.substr(0, colon);
    std::string candidate(folder.empty() ? std::string_view(".") : folder);
    candidate.push_back('/');
    candidate.append(name);
    if (IsRunnable(candidate)) return CanonicalPath(candidate);
    if (colon == std::string_view::npos) return {};
    // Must come after the npos test: npos + 1 wraps to 0, and the loop would never end.
    rest.remove_prefix(colon + 1);
  }
}

}  // namespace trelvik::platform
