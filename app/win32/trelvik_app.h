// The application start-up of the native window: common controls, then the modal main dialog.
#pragma once

namespace trelvik::app {

// Registers the common control classes the dialogs use: the Windows 95 set and the address
// control's class.
void InitCommonControlClasses();

// The common controls, then the main dialog, modally; returns once it has closed.
void InitInstance();

}  // namespace trelvik::app
