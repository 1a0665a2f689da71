/*
 * Runs the About box as a modal dialog from its resource template, with a stateless procedure that
 * centres it at the start and ends it on OK or Cancel.
 */
#include "app/win32/about_dlg.h"

#include "app/win32/trelvik_dlg.h"
#include "res/win32/resource.h"

namespace trelvik::app {

INT_PTR CAboutDlg::DoModal() {
  return DialogBoxParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDD_ABOUTBOX), m_hParent,
                         DialogProc, 0);
}

INT_PTR CALLBACK CAboutDlg::DialogProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM) {
  switch (message) {
    case WM_INITDIALOG:
      CentreWindow(hwnd);
      return TRUE;
    case WM_COMMAND:
      if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) {
        // The command id becomes DoModal's return value.
        EndDialog(hwnd, LOWORD(wParam));
        return TRUE;
      }
      return FALSE;
    default:
      return FALSE;
  }
}

}  // namespace trelvik::app
