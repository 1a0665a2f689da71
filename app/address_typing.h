// How typing and pasting work in the address control's four fields, the same in both windows:
// each field takes up to three digits and at most 255, and moves on to the next field as the
// system's control does on Windows.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace trelvik::app {

inline constexpr int kAddressFieldCount = 4;
inline constexpr int kAddressFieldDigits = 3;
inline constexpr int kAddressFieldMax = 255;

// After a digit has gone into field `index`: a full field with the caret at its end moves on.
// The next field is then entered with all of its text selected, so typing replaces it.
inline bool DigitMovesOn(int index, int length, int caret) {
  return length == kAddressFieldDigits && caret == length && index + 1 < kAddressFieldCount;
}

// A "." or space moves on only when it ends digits typed in this field: nothing selected and
// the caret after a digit. A field entered by moving on or by Tab has its text selected, so
// the "." that the user types there ends the number already ended, and stays.
inline bool SeparatorMovesOn(int index, bool hasSelection, int caret) {
  return !hasSelection && caret > 0 && index + 1 < kAddressFieldCount;
}

// A field's digits over 255 read as 255; nothing when they are in range.
std::optional<std::u16string_view> ClampedField(std::u16string_view digits);

// "10.20.30.40", with white space around it: four numbers of one to three digits, each at most
// 255, packed with the first in the most significant byte. Nothing for any other text, which a
// paste puts into the field alone, where only digits go in.
std::optional<std::uint32_t> DottedAddress(std::u16string_view text);

// Digits only, at least one: what a paste may put into one field.
bool IsFieldDigits(std::u16string_view text);

}  // namespace trelvik::app
