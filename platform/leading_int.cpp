/*
 * Reads an integer from the front of UTF-16 text, taking digits of many scripts. WToI skips space,
 * notes a sign and gathers digits, whose values come from a binary search in a table of zeros.
 * That search needs the table sorted, which is checked at compile time.
 */
#include "platform/leading_int.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>

namespace trelvik::platform {
namespace {

// First code unit (the zero) of every run of ten decimal digits in the BMP, Unicode 14.
constexpr std::array<char16_t, 37> kDigitZeros = {
    0x0030, 0x0660, 0x06F0, 0x07C0, 0x0966, 0x09E6, 0x0A66, 0x0AE6, 0x0B66, 0x0BE6,
    0x0C66, 0x0CE6, 0x0D66, 0x0DE6, 0x0E50, 0x0ED0, 0x0F20, 0x1040, 0x1090, 0x17E0,
    0x1810, 0x1946, 0x19D0, 0x1A80, 0x1A90, 0x1B50, 0x1BB0, 0x1C40, 0x1C50, 0xA620,
    0xA8D0, 0xA900, 0xA9D0, 0xA9F0, 0xAA50, 0xABF0, 0xFF10,
};
static_assert(std::is_sorted(kDigitZeros.begin(), kDigitZeros.end()));

bool IsSpace(char16_t unit) {
  switch (unit) {
    case 0x0009:
    case 0x000A:
    case 0x000B:
    case 0x000C:
    case 0x000D:
    case 0x0020:
    case 0x0085:
    case 0x00A0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return unit >= 0x2000 && unit <= 0x200A;
  }
}

}  // namespace

int DecimalDigitValue(char16_t unit) {
  // Finds the first zero above unit, so the entry before it is the only run that can hold unit.
  // U+0665 lands after 0x0660 and gives 5; U+003A is 10 past 0x0030 and gives -1.
  auto it = std::upper_bound(kDigitZeros.begin(), kDigitZeros.end(), unit);
  if (it == kDigitZeros.begin()) return -1;
  const int offset = unit - *std::prev(it);
  return offset < 10 ? offset : -1;
}

bool IsDecimalDigit(char16_t unit) {
  return DecimalDigitValue(unit) >= 0;
}

int WToI(std::u16string_view text) {
  std::size_t i = 0;
  while (i < text.size() && IsSpace(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) {
    negative = text[i] == u'-';
    ++i;
  }
  // Accumulate the magnitude and saturate once it leaves the 32-bit range.
  constexpr std::int64_t kLimit = std::int64_t{std::numeric_limits<int>::max()} + 1;
  std::int64_t magnitude = 0;
  for (; i < text.size(); ++i) {
    const int digit = DecimalDigitValue(text[i]);
    if (digit < 0) break;
    // Capped at 2147483648 on each digit, so the 64-bit product cannot overflow however long the
    // text is.
    magnitude = std::min(magnitude * 10 + digit, kLimit);
  }
  if (negative) return static_cast<int>(-magnitude);
  // The cap is one above the largest int, which only a negative result can use.
  return static_cast<int>(std::min<std::int64_t>(magnitude, std::numeric_limits<int>::max()));
}

}  // namespace trelvik::platform
