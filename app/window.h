// The window that trelvik opens when run with no argument. Each system has its own (the native
// dialog on Windows, the Qt window program elsewhere); app/CMakeLists.txt picks it.
#pragma once

#include <string>

namespace trelvik::app {

// Runs the window until it closes; returns the process's exit code.
int OpenWindow();

// The toolkit of the window OpenWindow would open ("Qt 6.4.2"); empty when this installation
// has no window (the command line's package alone).
std::string WindowToolkit();

}  // namespace trelvik::app
