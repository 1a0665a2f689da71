/*
 * Checks and converts the digits typed or pasted into the address control, keeping no state
 * between calls. ClampedField corrects one field after an edit, while DottedAddress turns a whole
 * pasted text into a packed number or rejects it. Both let text through to Value only once
 * IsFieldDigits has accepted it.
 */
#include "app/address_typing.h"

namespace trelvik::app {

namespace {

bool IsDigit(char16_t c) {
  return c >= u'0' && c <= u'9';
}

bool IsWhiteSpace(char16_t c) {
  return c == u' ' || (c >= u'\t' && c <= u'\r') || c == u'\u00A0' || c == u'\u3000';
}

// Checks neither characters nor overflow, so callers must first limit the text to a few digits.
int Value(std::u16string_view digits) {
  int value = 0;
  for (const char16_t c : digits) value = value * 10 + (c - u'0');
  return value;
}

}  // namespace

std::optional<std::u16string_view> ClampedField(std::u16string_view digits) {
  if (!IsFieldDigits(digits)) return std::nullopt;
  // Length is tested first, so Value sees at most three digits; "0001" is thus clamped to 255
  // despite its small value.
  if (digits.size() > static_cast<std::size_t>(kAddressFieldDigits) ||
      Value(digits) > kAddressFieldMax) {
    return u"255";
  }
  return std::nullopt;
}

bool IsFieldDigits(std::u16string_view text) {
  if (text.empty()) return false;
  for (const char16_t c : text) {
    if (!IsDigit(c)) return false;
  }
  return true;
}

std::optional<std::uint32_t> DottedAddress(std::u16string_view text) {
  while (!text.empty() && IsWhiteSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsWhiteSpace(text.back())) text.remove_suffix(1);
  std::uint32_t packed = 0;
  for (int i = 0; i < kAddressFieldCount; ++i) {
    const std::size_t dot = text.find(u'.');
    const bool last = i + 1 == kAddressFieldCount;
    // Three dots exactly: the last part runs to the end, the others to their dot.
    if (last != (dot == std::u16string_view::npos)) return std::nullopt;
    const std::u16string_view part = text.substr(0, dot);
    if (!IsFieldDigits(part) || part.size() > static_cast<std::size_t>(kAddressFieldDigits)) {
      return std::nullopt;
    }
    const int value = Value(part);
    if (value > kAddressFieldMax) return std::nullopt;
    packed = (packed << 8) | static_cast<std::uint32_t>(value);
    if (!last) text.remove_prefix(dot + 1);
  }
  return packed;
}

}  // namespace trelvik::app
