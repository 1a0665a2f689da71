#include "app/win32/address_control.h"

#include <commctrl.h>

#include <algorithm>
#include <string>

#include "app/address_typing.h"
#include "app/win32/win32_text.h"

namespace trelvik::app {

namespace {

constexpr UINT_PTR kSubclassId = 1;

struct Selection {
  int start = 0;
  int end = 0;
  bool empty() const { return start == end; }
};

Selection SelectionOf(HWND field) {
  DWORD start = 0;
  DWORD end = 0;
  SendMessageW(field, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
  return {static_cast<int>(start), static_cast<int>(end)};
}

// Into the next field with all of its text selected, as a move on enters it.
void MoveOn(HWND field, int index) {
  const std::vector<HWND> fields = AddressFields(GetParent(field));
  if (index + 1 >= static_cast<int>(fields.size())) return;
  HWND next = fields[static_cast<std::size_t>(index + 1)];
  SetFocus(next);
  SendMessageW(next, EM_SETSEL, 0, -1);
}

// What follows an edit of the field's digits: over 255 reads 255, a full field moves on.
void AfterEdit(HWND field, int index) {
  if (const auto clamped = ClampedField(WindowText(field))) {
    SetText(field, *clamped);
    const auto end = static_cast<WPARAM>(clamped->size());
    SendMessageW(field, EM_SETSEL, end, static_cast<LPARAM>(end));
  }
  const Selection selection = SelectionOf(field);
  if (selection.empty() && DigitMovesOn(index, GetWindowTextLengthW(field), selection.end)) {
    MoveOn(field, index);
  }
}

std::u16string ClipboardText(HWND owner) {
  std::u16string text;
  if (!OpenClipboard(owner)) return text;
  if (HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
    if (const auto* chars = static_cast<const char16_t*>(GlobalLock(data))) {
      text = chars;
      GlobalUnlock(data);
    }
  }
  CloseClipboard();
  return text;
}

// A whole dotted address fills the four fields, the caret at the end of the last; digits go
// into this field; anything else is refused.
void Paste(HWND field, int index) {
  const std::u16string text = ClipboardText(field);
  HWND control = GetParent(field);
  if (const auto address = DottedAddress(text)) {
    SendMessageW(control, IPM_SETADDRESS, 0, static_cast<LPARAM>(*address));
    const std::vector<HWND> fields = AddressFields(control);
    if (fields.empty()) return;
    HWND last = fields.back();
    SetFocus(last);
    const auto end = static_cast<WPARAM>(GetWindowTextLengthW(last));
    SendMessageW(last, EM_SETSEL, end, static_cast<LPARAM>(end));
    return;
  }
  if (!IsFieldDigits(text)) return;
  SendMessageW(field, EM_REPLACESEL, TRUE, reinterpret_cast<LPARAM>(Wide(text.c_str())));
  AfterEdit(field, index);
}

LRESULT CALLBACK FieldProc(HWND field, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR,
                           DWORD_PTR refData) {
  const int index = static_cast<int>(refData);
  switch (message) {
    case WM_CHAR: {
      const auto c = static_cast<char16_t>(wParam);
      if (c >= u'0' && c <= u'9') {
        const Selection selection = SelectionOf(field);
        // A full field takes no further digit, as one with a limit of three.
        if (selection.empty() && GetWindowTextLengthW(field) >= kAddressFieldDigits) return 0;
        const char16_t digit[2] = {c, u'\0'};
        SendMessageW(field, EM_REPLACESEL, TRUE, reinterpret_cast<LPARAM>(Wide(digit)));
        AfterEdit(field, index);
        return 0;
      }
      if (c == u'.' || c == u' ') {
        const Selection selection = SelectionOf(field);
        if (SeparatorMovesOn(index, !selection.empty(), selection.end)) MoveOn(field, index);
        return 0;
      }
      if (c == 0x16) {  // Ctrl+V, which the system's control drops
        SendMessageW(field, WM_PASTE, 0, 0);
        return 0;
      }
      break;
    }
    case WM_KEYDOWN:
      // Shift+Insert: the edit pastes without a WM_PASTE, past the rules.
      if (wParam == VK_INSERT && GetKeyState(VK_SHIFT) < 0 && GetKeyState(VK_CONTROL) >= 0) {
        SendMessageW(field, WM_PASTE, 0, 0);
        return 0;
      }
      break;
    case WM_PASTE:
      Paste(field, index);
      return 0;
    case WM_NCDESTROY:
      RemoveWindowSubclass(field, FieldProc, kSubclassId);
      break;
    default:
      break;
  }
  return DefSubclassProc(field, message, wParam, lParam);
}

}  // namespace

std::vector<HWND> AddressFields(HWND control) {
  std::vector<HWND> fields;
  for (HWND child = GetWindow(control, GW_CHILD); child != nullptr;
       child = GetWindow(child, GW_HWNDNEXT)) {
    fields.push_back(child);
  }
  std::sort(fields.begin(), fields.end(), [](HWND a, HWND b) {
    RECT ra{};
    RECT rb{};
    GetWindowRect(a, &ra);
    GetWindowRect(b, &rb);
    return ra.left < rb.left;
  });
  return fields;
}

void BindAddressTyping(HWND control) {
  const std::vector<HWND> fields = AddressFields(control);
  for (std::size_t i = 0; i < fields.size(); ++i) {
    SetWindowSubclass(fields[i], FieldProc, kSubclassId, static_cast<DWORD_PTR>(i));
  }
}

}  // namespace trelvik::app
