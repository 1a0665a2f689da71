// POSIX folders: getcwd, access, the XDG base-directory variables, mkdir.
#include "platform/folders.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace trelvik::platform {
namespace {

// Looks up folders and makes missing ones; failures come back as an empty string or false, without
// an error code.
bool IsDirectory(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::string AbsoluteVariable(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && value[0] == '/' ? std::string(value) : std::string();
}

}  // namespace

std::string CurrentDirectory() {
  std::vector<char> path(4096);
  while (::getcwd(path.data(), path.size()) == nullptr) {
    // Doubles from 4096 bytes while the path does not fit, and gives up once 1 MiB is too small.
    if (errno != ERANGE || path.size() >= (std::size_t{1} << 20)) return {};
    path.resize(path.size() * 2);
  }
  return path.data();
}

bool IsWritableDirectory(const std::string& path) {
  // W_OK alone is not enough: making an entry in a folder needs search permission (X_OK) too.
  return !path.empty() && IsDirectory(path) && ::access(path.c_str(), W_OK | X_OK) == 0;
}

std::string UserDataHome() {
  // A relative $XDG_DATA_HOME is invalid and is ignored, as the base-directory rules say.
  if (std::string data = AbsoluteVariable("XDG_DATA_HOME"); !data.empty()) return data;
  if (std::string home = AbsoluteVariable("HOME"); !home.empty()) return home + "/.local/share";
  return {};
}

bool MakeDirectories(const std::string& path) {
  if (path.empty()) return false;
  if (IsDirectory(path)) return true;
  const std::size_t last = path.find_last_not_of('/');
  // For "/a/b/" last is 3 and slash 2, so "/a" is made first. A slash at 0 is the root, which
  // needs no making.
  const std::size_t slash = last == std::string::npos ? last : path.rfind('/', last);
  if (slash != std::string::npos && slash > 0 && !MakeDirectories(path.substr(0, slash))) {
    return false;
  }
  // Another process may have made the folder since the check above, so EEXIST passes if a folder
  // is there.
  return ::mkdir(path.c_str(), 0700) == 0 || (errno == EEXIST && IsDirectory(path));
}

}  // namespace trelvik::platform
