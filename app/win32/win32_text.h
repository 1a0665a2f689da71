// Window texts as the shared rules hold them: UTF-16 in char16_t, which is wchar_t here.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace trelvik::app {

static_assert(sizeof(wchar_t) == sizeof(char16_t));

inline std::u16string WindowText(HWND window) {
  std::u16string text(static_cast<std::size_t>(GetWindowTextLengthW(window)), u'\0');
  if (!text.empty()) {
    const int copied = GetWindowTextW(window, reinterpret_cast<wchar_t*>(text.data()),
                                      static_cast<int>(text.size() + 1));
    text.resize(copied > 0 ? static_cast<std::size_t>(copied) : 0);
  }
  return text;
}

inline void SetText(HWND window, std::u16string_view text) {
  const std::u16string terminated(text);
  SetWindowTextW(window, reinterpret_cast<const wchar_t*>(terminated.c_str()));
}

inline const wchar_t* Wide(const char16_t* text) {
  return reinterpret_cast<const wchar_t*>(text);
}

}  // namespace trelvik::app
