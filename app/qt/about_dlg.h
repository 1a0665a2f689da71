// The About box.
#pragma once

#include <QDialog>

class QLabel;
class QPushButton;

namespace trelvik::app {

class CAboutDlg : public QDialog {
  Q_OBJECT

 public:
  explicit CAboutDlg(QWidget* parent = nullptr);
  ~CAboutDlg() override;

 private:
  // Tests find them by these names (objectName).
  QLabel* const m_staticIcon;
  QLabel* const m_staticVersion;
  QPushButton* const m_btnOk;
};

}  // namespace trelvik::app
