#include "app/win32/trelvik_app.h"

#include <windows.h>
// After windows.h, which it needs.
#include <commctrl.h>

#include "app/win32/trelvik_dlg.h"

namespace trelvik::app {

void InitCommonControlClasses() {
  // ICC_WIN95_CLASSES leaves out SysIPAddress32, which the main dialog holds.
  INITCOMMONCONTROLSEX classes{sizeof(classes), ICC_WIN95_CLASSES | ICC_INTERNET_CLASSES};
  InitCommonControlsEx(&classes);
}

void InitInstance() {
  InitCommonControlClasses();
  CTrelvikDlg dlg;
  dlg.DoModal();
}

}  // namespace trelvik::app
