#include "app/qt/trelvik_app.h"

#include <QLibraryInfo>

#include "app/qt/trelvik_dlg.h"
#include "app/qt/trelvik_icon.h"

namespace trelvik::app {

using namespace Qt::StringLiterals;

CTrelvikApp::CTrelvikApp(int& argc, char** argv) : QApplication(argc, argv) {
  setApplicationName(u"Trelvik"_s);
  setApplicationVersion(u"1.0.0.1"_s);
  setDesktopFileName(u"trelvik"_s);
  setWindowIcon(TrelvikIcon());
  // The dialog is Chinese whatever the locale, so its edit menus are too. Without the
  // translations installed they stay in English.
  if (m_toolkitTranslator.load(u"qtbase_zh_CN"_s,
                               QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    installTranslator(&m_toolkitTranslator);
  }
}

CTrelvikApp::~CTrelvikApp() = default;

bool CTrelvikApp::InitInstance() {
  CTrelvikDlg dlg;
  dlg.exec();
  return false;
}

}  // namespace trelvik::app
