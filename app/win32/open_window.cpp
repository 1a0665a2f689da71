// The window on Windows: the native dialog, in this process.
#include <windows.h>

#include "app/win32/trelvik_app.h"
#include "app/window.h"

namespace trelvik::app {

std::string WindowToolkit() {
  return "the Windows common controls";
}

int OpenWindow() {
  // Started from the desktop, the console exists for this process alone: let it go rather
  // than leave an empty console beside the dialog. One shared with a shell stays.
  DWORD processes[2];
  if (GetConsoleProcessList(processes, 2) == 1) FreeConsole();
  InitInstance();
  return 0;
}

}  // namespace trelvik::app
