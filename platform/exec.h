// Replacing the running process with another program (POSIX only: on Windows the window opens
// in-process, so nothing there needs it).
#pragma once

#include <string>

namespace trelvik::platform {

// Runs path in place of this process with argv (null-terminated, argv[0] included). Returns
// only when that failed, with the system's reason.
std::string ReplaceProcess(const std::string& path, char* const argv[]);

// Whether path names a file this process may run.
bool IsRunnable(const std::string& path);

// The absolute path with every symbolic link resolved; empty when path does not exist.
std::string CanonicalPath(const std::string& path);

// What a shell runs for a command name: the first runnable name in a folder of PATH, as
// CanonicalPath gives it; empty when none is.
std::string FindOnPath(const std::string& name);

}  // namespace trelvik::platform
