// The C runtime's %d conversions for one int, without the cost of a format string.
#pragma once

namespace trelvik {

struct DecimalFormat {
  int width = 0;          // "%4d": blanks before the sign up to this many characters
  bool zeroFill = false;  // "%02d": zeros between the sign and the digits instead
  int precision = -1;     // "%.3d": at least this many digits; the zero fill is then ignored
};

// Writes value as printf would under format and returns the end of what it wrote. Room needed:
// 11 characters, or the width or the precision plus one when larger.
char* WriteDecimal(char* out, int value, DecimalFormat format);

}  // namespace trelvik
