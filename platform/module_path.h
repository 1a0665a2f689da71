// Where the running executable lives.
#pragma once

#include <string>

namespace trelvik::platform {

// The separator between a directory and a file name in this system's paths.
char PathSeparator();
// The executable's directory with no trailing separator; empty when it cannot be read.
std::string ExecutableDirectory();

}  // namespace trelvik::platform
