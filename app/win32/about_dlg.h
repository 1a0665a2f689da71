// The About box, from template 100.
#pragma once

#include <windows.h>

namespace trelvik::app {

class CAboutDlg {
 public:
  explicit CAboutDlg(HWND parent) : m_hParent(parent) {}
  // Shows the box modally, centred over its parent; closes with "确定", Esc or its close box.
  INT_PTR DoModal();

 private:
  static INT_PTR CALLBACK DialogProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
  HWND m_hParent;
};

}  // namespace trelvik::app
