/*
 * Turns dialog template units into pixels and centres one rectangle over another.
 * BaseUnitsFromMetrics supplies the scale from font measurements, the conversions apply it through
 * MulDiv, and CentredIn takes rectangles that already share one unit.
 */
#include "app/dialog_units.h"

#include <cstdint>

namespace trelvik::app {

namespace {

// a * b / c rounded half away from zero, in 64 bits.
int MulDiv(int a, int b, int c) {
  if (c == 0) return -1;
  const std::int64_t product = static_cast<std::int64_t>(a) * b;
  const std::int64_t half = (c < 0 ? -c : c) / 2;
  const bool negative = (product < 0) != (c < 0);
  const std::int64_t magnitude = ((product < 0 ? -product : product) + half) / (c < 0 ? -c : c);
  return static_cast<int>(negative ? -magnitude : magnitude);
}

}  // namespace

BaseUnits BaseUnitsFromMetrics(int alphabetWidth, int fontHeight) {
  // Halving last rounds the 52-letter average: a width of 338 gives 13, then 14 / 2 = 7, where 6.5
  // would be exact.
  return {(alphabetWidth / 26 + 1) / 2, fontHeight};
}

int DluToPixelsX(int dlu, const BaseUnits& base) {
  // With base.x at 6, 7 units are 42 / 4 = 10.5, which becomes 11.
  return MulDiv(dlu, base.x, 4);
}
int DluToPixelsY(int dlu, const BaseUnits& base) {
  return MulDiv(dlu, base.y, 8);
}

Rect DluToPixels(const Rect& dlu, const BaseUnits& base) {
  return {DluToPixelsX(dlu.x, base), DluToPixelsY(dlu.y, base), DluToPixelsX(dlu.width, base),
          DluToPixelsY(dlu.height, base)};
}

Rect CentredIn(const Rect& window, const Rect& over, const Rect& workArea) {
  const auto place = [](int length, int overStart, int overLength, int areaStart, int areaLength) {
    int at = (overStart + overStart + overLength) / 2 - length / 2;
    if (at + length > areaStart + areaLength) at = areaStart + areaLength - length;
    // Must follow the far-edge test, so the near edge has the last word.
    if (at < areaStart) at = areaStart;
    return at;
  };
  return {place(window.width, over.x, over.width, workArea.x, workArea.width),
          place(window.height, over.y, over.height, workArea.y, workArea.height), window.width,
          window.height};
}

}  // namespace trelvik::app
