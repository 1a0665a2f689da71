// The About box.
#pragma once

#include <QDialog>
#include <QLabel>
#include <QPushButton>

#include "app/qt/dialog_font.h"

namespace trelvik::app {

class CAboutDlg : public QDialog {
  Q_OBJECT

 public:
  explicit CAboutDlg(QWidget* parent = nullptr);
  ~CAboutDlg() override;

  QLabel* const m_staticIcon = new QLabel(this);
  QLabel* const m_staticVersion = new QLabel(this);
  QPushButton* const m_btnOk = new QPushButton(this);
};

}  // namespace trelvik::app
