// The window that trelvik opens when run with no argument. Each system has its own (the native
// dialog on Windows, the Qt window program elsewhere); app/CMakeLists.txt picks it.
#pragma once

namespace trelvik::app {

// Runs the window until it closes; returns the process's exit code.
int OpenWindow();

}  // namespace trelvik::app
