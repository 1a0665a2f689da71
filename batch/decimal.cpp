#include "batch/decimal.h"

#include <algorithm>

namespace trelvik {

char* WriteDecimal(char* out, int value, DecimalFormat format) {
  char digits[10];
  int count = 0;
  // Through unsigned, so the most negative int has a magnitude too.
  unsigned magnitude = value < 0 ? 0u - static_cast<unsigned>(value) : static_cast<unsigned>(value);
  do {
    digits[count++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (format.precision == 0 && value == 0) count = 0;

  const bool negative = value < 0;
  int zeros = (format.precision < 0 ? 1 : format.precision) - count;
  if (format.precision < 0 && format.zeroFill) {
    zeros = std::max(zeros, format.width - count - (negative ? 1 : 0));
  }
  zeros = std::max(zeros, 0);
  const int blanks = std::max(format.width - count - zeros - (negative ? 1 : 0), 0);

  for (int i = 0; i < blanks; ++i) *out++ = ' ';
  if (negative) *out++ = '-';
  for (int i = 0; i < zeros; ++i) *out++ = '0';
  while (count > 0) *out++ = digits[--count];
  return out;
}

}  // namespace trelvik
