/*
 * Chooses the dialogs' font, measures it, and offers the unit conversions in Qt's own types. Base
 * units hold for one font alone, so a dialog should measure the font it really uses and pass that
 * result to TemplateRect and TemplateSize.
 */
#include "app/qt/dialog_font.h"

#include <QFontDatabase>
#include <QFontMetrics>
#include <QStringList>

namespace trelvik::app {

using namespace Qt::StringLiterals;

QFont DialogFont() {
  QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
  QStringList families;
  // Order is preference: the first installed family leads, and later ones fill in glyphs it lacks.
  for (const QString& family : {u"Noto Sans CJK SC"_s, u"Source Han Sans SC"_s,
                                u"WenQuanYi Micro Hei"_s, u"Microsoft YaHei"_s}) {
    if (QFontDatabase::hasFamily(family)) families << family;
  }
  // The system's families come last, so the list still has them when no Chinese family is
  // installed.
  families << font.families();
  if (!font.family().isEmpty()) families << font.family();
  font.setFamilies(families);
  font.setPointSize(9);
  font.setWeight(QFont::Normal);
  font.setItalic(false);
  return font;
}

BaseUnits BaseUnitsOf(const QFont& font) {
  const QFontMetrics metrics(font);
  return BaseUnitsFromMetrics(metrics.horizontalAdvance(QLatin1StringView(kBaseUnitAlphabet)),
                              metrics.height());
}

QRect TemplateRect(const Rect& dlu, const BaseUnits& base) {
  const Rect px = DluToPixels(dlu, base);
  return {px.x, px.y, px.width, px.height};
}

QSize TemplateSize(int widthDlu, int heightDlu, const BaseUnits& base) {
  return {DluToPixelsX(widthDlu, base), DluToPixelsY(heightDlu, base)};
}

}  // namespace trelvik::app
