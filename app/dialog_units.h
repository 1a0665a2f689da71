// Dialog units: template positions scaled by the dialog font, as dialog templates are laid out.
#pragma once

namespace trelvik::app {

struct BaseUnits {
  int x = 0;  // average character width of the font
  int y = 0;  // character height of the font
};

// The letters whose average width gives the horizontal base unit.
inline constexpr char kBaseUnitAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

// From the width of kBaseUnitAlphabet and the font's height, with the system's rounding.
BaseUnits BaseUnitsFromMetrics(int alphabetWidth, int fontHeight);

struct Rect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  friend bool operator==(const Rect&, const Rect&) = default;
};

// A horizontal unit is a quarter of base.x, a vertical one an eighth of base.y; rounded.
int DluToPixelsX(int dlu, const BaseUnits& base);
int DluToPixelsY(int dlu, const BaseUnits& base);
Rect DluToPixels(const Rect& dlu, const BaseUnits& base);

// A dialog placed at 0, 0 opens centred over its owner, or over the work area without one, and
// is then moved back inside the work area (its left and top edges win when it is too big).
Rect CentredIn(const Rect& window, const Rect& over, const Rect& workArea);

}  // namespace trelvik::app
