// The dialogs' font and the base units that turn template positions into pixels.
#pragma once

#include <QFont>
#include <QRect>

#include "app/dialog_units.h"

namespace trelvik::app {

// 9 points, normal weight, preferring a family that holds the Chinese texts' glyphs.
QFont DialogFont();
// Measured as the system measures a dialog font: the alphabet's average width, the height.
BaseUnits BaseUnitsOf(const QFont& font);
QRect TemplateRect(const Rect& dlu, const BaseUnits& base);
QSize TemplateSize(int widthDlu, int heightDlu, const BaseUnits& base);

}  // namespace trelvik::app
