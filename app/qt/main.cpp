// trelvik-window: the Qt window on its own. Users start it through trelvik with no argument.
#include <clocale>

#include "app/display.h"
#include "app/qt/trelvik_app.h"

int main(int argc, char** argv) {
  if (!trelvik::app::DisplayAvailable()) return trelvik::app::ReportNoDisplay();
  std::setlocale(LC_ALL, "");
  trelvik::app::CTrelvikApp theApp(argc, argv);
  theApp.InitInstance();
  return 0;
}
