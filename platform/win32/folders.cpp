// Windows folders: the ANSI file functions, %LOCALAPPDATA%.
#include "platform/folders.h"

#include <windows.h>

#include <string>

namespace trelvik::platform {
namespace {

bool IsDirectory(const std::string& path) {
  const DWORD attributes = GetFileAttributesA(path.c_str());
  // INVALID_FILE_ATTRIBUTES has every bit set, so without the first test a missing path would pass
  // as a directory.
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

}  // namespace

std::string CurrentDirectory() {
  const DWORD size = GetCurrentDirectoryA(0, nullptr);
  if (size == 0) return {};
  std::string path(size, '\0');
  const DWORD length = GetCurrentDirectoryA(size, path.data());
  // The first call counts the terminating null, this one does not; a length of size or more means
  // the directory changed to a longer one in between.
  if (length == 0 || length >= size) return {};
  path.resize(length);
  return path;
}

bool IsWritableDirectory(const std::string& path) {
  // Folder permissions are access lists; the read-only attribute is what a quick look can see.
  const DWORD attributes = GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
         (attributes & FILE_ATTRIBUTE_READONLY) == 0;
}

std::string UserDataHome() {
  char path[MAX_PATH];
  const DWORD length = GetEnvironmentVariableA("LOCALAPPDATA", path, sizeof path);
  // Zero means unset or empty; a value that does not fit returns the size it needs, so it yields
  // an empty string, not a cut path.
  return length > 0 && length < sizeof path ? std::string(path, length) : std::string();
}

bool MakeDirectories(const std::string& path) {
  if (path.empty()) return false;
  if (IsDirectory(path)) return true;
  const std::size_t separator = path.find_last_of("\\/");
  // Parents come first: "C:\a\b" makes "C:\a", where the colon before the separator ends the
  // recursion.
  if (separator != std::string::npos && separator > 0 && path[separator - 1] != ':' &&
      !MakeDirectories(path.substr(0, separator))) {
    return false;
  }
  // Creation also fails when the directory already exists, made meanwhile by another process or,
  // for "a\b\", by the recursive call; that counts as success.
  return CreateDirectoryA(path.c_str(), nullptr) != 0 || IsDirectory(path);
}

}  // namespace trelvik::platform
