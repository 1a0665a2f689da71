// The application object: start-up of the toolkit and the main dialog.
#pragma once

#include <QApplication>

namespace trelvik::app {

class CTrelvikApp : public QApplication {
  Q_OBJECT

 public:
  CTrelvikApp(int& argc, char** argv);
  ~CTrelvikApp() override;

  // Shows the main dialog until it closes. Always false: there is no message loop after it.
  bool InitInstance();
};

}  // namespace trelvik::app
