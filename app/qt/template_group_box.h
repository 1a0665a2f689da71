// A group box drawn as dialog templates draw one: the title on the frame's top line.
#pragma once

#include <QGroupBox>

namespace trelvik::app {

class TemplateGroupBox : public QGroupBox {
  Q_OBJECT

 public:
  using QGroupBox::QGroupBox;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace trelvik::app
