// The application start-up of the native window: common controls, then the modal main dialog.
#pragma once

namespace trelvik::app {

// Initialises the common controls (the Windows 95 set and the address control's class), shows
// the main dialog modally and returns once it has closed.
void InitInstance();

}  // namespace trelvik::app
