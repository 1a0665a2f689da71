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

}  // namespace trelvik::platform
