// The version an executable declares about itself in its own resources.
#pragma once

#include <string>

namespace trelvik::platform {

// The running executable's file version as its version block states it ("1.0.0.1"); empty
// where executables carry no version block or it cannot be read.
std::string ExecutableFileVersion();

}  // namespace trelvik::platform
