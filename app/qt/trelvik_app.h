// The application object: start-up of the toolkit and the main dialog.
#pragma once

#include <QApplication>
#include <QTranslator>

namespace trelvik::app {

class CTrelvikApp : public QApplication {
  Q_OBJECT

 public:
  CTrelvikApp(int& argc, char** argv);
  ~CTrelvikApp() override;

  // Shows the main dialog until it closes. Always false: there is no message loop after it.
  bool InitInstance();

 private:
  // The toolkit's own texts (edit menus, standard buttons) in the dialog's language.
  QTranslator m_toolkitTranslator;
};

}  // namespace trelvik::app
