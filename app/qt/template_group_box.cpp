#include "app/qt/template_group_box.h"

#include <qdrawutil.h>

#include <QPainter>
#include <QRegion>
#include <QStyle>

#include "app/qt/dialog_font.h"

namespace trelvik::app {

void TemplateGroupBox::paintEvent(QPaintEvent*) {
  // Styles such as Fusion put the title above a frame that starts below it; a template's group
  // box runs its etched line through the middle of the title, which breaks the line.
  QPainter painter(this);
  const QFontMetrics metrics = fontMetrics();
  const QString text = title();
  const int indent = BaseUnitsOf(font()).x;
  const QRect textRect(indent, 0, metrics.horizontalAdvance(text), metrics.height());

  painter.save();
  QRegion frameArea(rect());
  if (!text.isEmpty()) frameArea -= textRect.adjusted(-2, 0, 2, 0);
  painter.setClipRegion(frameArea);
  qDrawShadeRect(&painter, rect().adjusted(0, metrics.height() / 2, 0, 0), palette(), true, 1);
  painter.restore();

  style()->drawItemText(&painter, textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextShowMnemonic,
                        palette(), isEnabled(), text, QPalette::WindowText);
}

}  // namespace trelvik::app
