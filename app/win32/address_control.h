// The system's address control (SysIPAddress32) with the typing rules of app/address_typing.h.
// Wine's control moves on after three digits with the caret at the start of the next field and
// nothing selected, so a "." is lost and digits go in front of the old ones, and it takes no
// paste; the fields here take over digits, "." and space, and pasting.
#pragma once

#include <windows.h>

#include <vector>

namespace trelvik::app {

// Binds the rules to the control's four fields; call once they exist (after its creation).
void BindAddressTyping(HWND control);

// The control's edit fields, left to right.
std::vector<HWND> AddressFields(HWND control);

}  // namespace trelvik::app
