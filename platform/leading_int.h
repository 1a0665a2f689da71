// The leading-integer rule of the C runtime's _wtoi, over UTF-16 text.
#pragma once

#include <string_view>

namespace trelvik::platform {

// True for U+0030..U+0039 and every other Unicode decimal digit (general category Nd) in the BMP.
bool IsDecimalDigit(char16_t unit);
// The digit's value 0..9, or -1 when the unit is not a decimal digit.
int DecimalDigitValue(char16_t unit);

// Leading white space is skipped, one optional '+' or '-' follows, then decimal digits up to the
// first other unit. No digit gives 0; beyond the signed 32-bit range the result clamps to
// 2147483647 or -2147483648.
int WToI(std::u16string_view text);

}  // namespace trelvik::platform
