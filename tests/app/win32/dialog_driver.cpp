#include "tests/app/win32/dialog_driver.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdio>

#include "app/win32/address_control.h"
#include "app/win32/trelvik_app.h"
#include "app/win32/win32_text.h"
#include "platform/sockets.h"
#include "tests/app/window_rows.h"

namespace trelvik::testing {

bool WaitUntil(const std::function<bool()>& done, int timeoutMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    Sleep(10);
  }
  return true;
}

namespace {

struct DialogSearch {
  const wchar_t* caption;
  HWND found;
};

BOOL CALLBACK MatchDialog(HWND window, LPARAM raw) {
  auto* search = reinterpret_cast<DialogSearch*>(raw);
  wchar_t className[32] = {};
  wchar_t text[64] = {};
  GetClassNameW(window, className, 32);
  GetWindowTextW(window, text, 64);
  if (IsWindowVisible(window) && std::wstring(className) == L"#32770" &&
      std::wstring(text) == search->caption) {
    search->found = window;
    return FALSE;
  }
  return TRUE;
}

}  // namespace

HWND FindDialog(DWORD threadId, const wchar_t* caption) {
  DialogSearch search{caption, nullptr};
  EnumThreadWindows(threadId, MatchDialog, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

DialogDriver::DialogDriver() {
  app::InitCommonControlClasses();
  thread_ = std::thread([this] {
    threadId_ = GetCurrentThreadId();
    app::CTrelvikDlg dlg;
    dialog_ = &dlg;
    result_ = dlg.DoModal();
    startupsAtEnd_ = platform::SocketsStartupCount();
    ended_ = true;
    dialog_ = nullptr;
  });
  WaitUntil([this] {
    hwnd_ = threadId_ != 0 ? FindDialog(threadId_, L"Trelvik") : nullptr;
    return hwnd_ != nullptr || ended_;
  });
}

DialogDriver::~DialogDriver() {
  if (!ended_ && hwnd_ != nullptr) {
    // Enter on an edit: OK (on a push button it would click the button instead).
    PostMessageW(hwnd_, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(Item(1003)), TRUE);
    PostMessageW(hwnd_, WM_COMMAND, IDOK, 0);
  }
  // An About box still up keeps the main dialog's loop from seeing the OK; close it first.
  WaitUntil([this] {
    if (HWND about = FindDialog(threadId_, L"关于 Trelvik")) {
      PostMessageW(about, WM_COMMAND, IDCANCEL, 0);
    }
    return ended_.load();
  });
  thread_.join();
  if (hook_ != nullptr) UnhookWindowsHookEx(hook_);
}

std::u16string DialogDriver::Text(int id) const {
  return app::WindowText(Item(id));
}

void DialogDriver::SetText(int id, std::u16string_view text) const {
  app::SetText(Item(id), text);
}

HWND DialogDriver::Focus() const {
  GUITHREADINFO info{};
  info.cbSize = sizeof(info);
  if (!GetGUIThreadInfo(threadId_, &info)) return nullptr;
  return info.hwndFocus;
}

bool DialogDriver::WaitEnded(int timeoutMs) const {
  return WaitUntil([this] { return ended_.load(); }, timeoutMs);
}

bool DialogDriver::FocusOn(HWND control) const {
  // Sent, not posted: when the focus is there already, the move (which selects an edit's
  // text) has still happened on return.
  DWORD_PTR ignored = 0;
  if (SendMessageTimeoutW(hwnd_, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(control), TRUE,
                          SMTO_NORMAL, 5000, &ignored) == 0) {
    return false;
  }
  return WaitUntil([this, control] { return Focus() == control; });
}

void DialogDriver::Key(HWND target, UINT key, bool alt) const {
  const LPARAM context = alt ? (1 << 29) : 0;
  const UINT down = alt ? WM_SYSKEYDOWN : WM_KEYDOWN;
  const UINT up = alt ? WM_SYSKEYUP : WM_KEYUP;
  const LPARAM scan = static_cast<LPARAM>(MapVirtualKeyW(key, MAPVK_VK_TO_VSC)) << 16;
  PostMessageW(target, down, key, 1 | scan | context);
  PostMessageW(target, up, key, 1 | scan | context | (1u << 30) | (1u << 31));
}

namespace {

// Key messages the dialog's thread has taken from its input queue, counted by a keyboard hook
// on that thread: a sent key has been handled once the next one is taken.
std::atomic<long> keysTaken{0};

LRESULT CALLBACK CountKeys(int code, WPARAM key, LPARAM flags) {
  if (code == HC_ACTION) ++keysTaken;
  return CallNextHookEx(nullptr, code, key, flags);
}

// The keys of the block between the letters and the number pad, and the menu key, whose scan
// codes are the extended ones: without the flag they would be number-pad keys.
bool IsExtendedKey(UINT key) {
  return (key >= VK_PRIOR && key <= VK_DOWN) || key == VK_INSERT || key == VK_DELETE ||
         key == VK_APPS;
}

INPUT KeyInput(UINT key, bool up) {
  INPUT input{};
  input.type = INPUT_KEYBOARD;
  input.ki.wVk = static_cast<WORD>(key);
  input.ki.wScan = static_cast<WORD>(MapVirtualKeyW(key, MAPVK_VK_TO_VSC));
  input.ki.dwFlags = (up ? KEYEVENTF_KEYUP : 0) | (IsExtendedKey(key) ? KEYEVENTF_EXTENDEDKEY : 0);
  return input;
}

// The keys of one keystroke: the modifiers down, the key down and up, the modifiers up.
void AddKeystroke(std::vector<INPUT>& inputs, UINT key, std::initializer_list<UINT> modifiers) {
  for (const UINT modifier : modifiers) inputs.push_back(KeyInput(modifier, false));
  inputs.push_back(KeyInput(key, false));
  inputs.push_back(KeyInput(key, true));
  for (const UINT modifier : modifiers) inputs.push_back(KeyInput(modifier, true));
}

}  // namespace

bool DialogDriver::Activate() const {
  if (hook_ == nullptr) {
    hook_ = SetWindowsHookExW(WH_KEYBOARD, CountKeys, nullptr, threadId_);
    if (hook_ == nullptr) return false;
  }
  SetForegroundWindow(hwnd_);
  return WaitUntil([this] { return GetForegroundWindow() == hwnd_; });
}

bool DialogDriver::SendKeys(std::vector<INPUT> inputs, int timeoutMs) const {
  if (!Activate()) return false;
  const long until = keysTaken.load() + static_cast<long>(inputs.size());
  // One at a time: the system queues each, and the modifiers' state goes with it.
  for (INPUT& input : inputs) {
    if (SendInput(1, &input, sizeof(INPUT)) != 1) return false;
  }
  if (!WaitUntil([until] { return keysTaken.load() >= until; }, timeoutMs)) return false;
  // The last key taken is handled once the thread reads its queue again.
  DWORD_PTR ignored = 0;
  return SendMessageTimeoutW(hwnd_, WM_NULL, 0, 0, SMTO_NORMAL, static_cast<UINT>(timeoutMs),
                             &ignored) != 0;
}

bool DialogDriver::Type(std::u16string_view keys, int timeoutMs) const {
  std::vector<INPUT> inputs;
  for (const char16_t c : keys) {
    if (c == kTab) {
      AddKeystroke(inputs, VK_TAB, {});
    } else if (c == kBackTab) {
      AddKeystroke(inputs, VK_TAB, {VK_SHIFT});
    } else {
      // The key that types it on the keyboard layout in force, Shift held if it needs it.
      const SHORT scan = VkKeyScanW(static_cast<wchar_t>(c));
      if (scan == -1) return false;
      const UINT key = LOBYTE(scan);
      if (HIBYTE(scan) & 1) {
        AddKeystroke(inputs, key, {VK_SHIFT});
      } else {
        AddKeystroke(inputs, key, {});
      }
    }
  }
  return SendKeys(std::move(inputs), timeoutMs);
}

bool DialogDriver::Press(UINT key, std::initializer_list<UINT> modifiers, int timeoutMs) const {
  std::vector<INPUT> inputs;
  AddKeystroke(inputs, key, modifiers);
  return SendKeys(std::move(inputs), timeoutMs);
}

bool DialogDriver::RightClick(POINT at) const {
  if (!Activate()) return false;
  const auto there = [at] {
    POINT cursor{};
    return GetCursorPos(&cursor) && cursor.x == at.x && cursor.y == at.y;
  };
  // The pointer first, until it stays there: the X server's word on where it was when the
  // dialog appeared under it can still come in and move it back.
  bool placed = false;
  for (int attempt = 0; attempt < 20 && !placed; ++attempt) {
    DWORD_PTR ignored = 0;
    placed = SetCursorPos(at.x, at.y) && WaitUntil(there, 1000) &&
             SendMessageTimeoutW(hwnd_, WM_NULL, 0, 0, SMTO_NORMAL, 5000, &ignored) != 0 && there();
  }
  // The buttons where the pointer is.
  std::array<INPUT, 2> buttons{};
  buttons[0].type = buttons[1].type = INPUT_MOUSE;
  buttons[0].mi.dwFlags = MOUSEEVENTF_RIGHTDOWN;
  buttons[1].mi.dwFlags = MOUSEEVENTF_RIGHTUP;
  return placed && SendInput(2, buttons.data(), sizeof(INPUT)) == 2;
}

void DialogDriver::Chars(HWND target, std::u16string_view text) const {
  for (const char16_t c : text) SendMessageW(target, WM_CHAR, c, 1);
}

std::vector<HWND> DialogDriver::AddressFields() const {
  return app::AddressFields(Item(1002));
}

bool SetClipboardText(std::u16string_view text) {
  if (!OpenClipboard(nullptr)) return false;
  EmptyClipboard();
  HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, (text.size() + 1) * sizeof(char16_t));
  bool set = false;
  if (memory != nullptr) {
    auto* copy = static_cast<char16_t*>(GlobalLock(memory));
    std::copy(text.begin(), text.end(), copy);
    copy[text.size()] = u'\0';
    GlobalUnlock(memory);
    set = SetClipboardData(CF_UNICODETEXT, memory) != nullptr;
    if (!set) GlobalFree(memory);
  }
  CloseClipboard();
  return set;
}

namespace {

void Put32(std::string& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>(value >> shift));
}

void Chunk(std::string& out, const char* type, const std::string& data) {
  Put32(out, static_cast<std::uint32_t>(data.size()));
  std::string typed(type, 4);
  typed += data;
  out += typed;
  Put32(out, static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(typed.data()),
                                              static_cast<uInt>(typed.size()))));
}

}  // namespace

bool SaveWindowPng(HWND window, const std::string& path) {
  RECT frame{};
  if (!GetWindowRect(window, &frame)) return false;
  const int width = frame.right - frame.left;
  const int height = frame.bottom - frame.top;
  BITMAPINFO info{};
  info.bmiHeader = {sizeof(BITMAPINFOHEADER), width, -height, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  void* bits = nullptr;
  HDC screen = GetDC(nullptr);
  HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  HDC memory = CreateCompatibleDC(screen);
  ReleaseDC(nullptr, screen);
  if (bitmap == nullptr || memory == nullptr) return false;
  HGDIOBJ previous = SelectObject(memory, bitmap);
  // What the screen shows where the window is, once every part of it has painted.
  RedrawWindow(window, nullptr, nullptr,
               RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN | RDW_UPDATENOW);
  GdiFlush();
  Sleep(100);
  screen = GetDC(nullptr);
  const bool printed =
      BitBlt(memory, 0, 0, width, height, screen, frame.left, frame.top, SRCCOPY) != FALSE;
  ReleaseDC(nullptr, screen);
  GdiFlush();

  // RGB rows, each led by filter type 0.
  std::string raw;
  raw.reserve(static_cast<std::size_t>(height) * (width * 3 + 1));
  const auto* pixels = static_cast<const unsigned char*>(bits);
  for (int y = 0; y < height; ++y) {
    raw.push_back('\0');
    for (int x = 0; x < width; ++x) {
      const unsigned char* bgrx = pixels + (static_cast<std::size_t>(y) * width + x) * 4;
      raw.push_back(static_cast<char>(bgrx[2]));
      raw.push_back(static_cast<char>(bgrx[1]));
      raw.push_back(static_cast<char>(bgrx[0]));
    }
  }
  SelectObject(memory, previous);
  DeleteDC(memory);
  DeleteObject(bitmap);
  if (!printed) return false;

  uLongf packedSize = compressBound(static_cast<uLong>(raw.size()));
  std::string packed(packedSize, '\0');
  if (compress2(reinterpret_cast<Bytef*>(packed.data()), &packedSize,
                reinterpret_cast<const Bytef*>(raw.data()), static_cast<uLong>(raw.size()),
                9) != Z_OK) {
    return false;
  }
  packed.resize(packedSize);
  std::string header;
  Put32(header, static_cast<std::uint32_t>(width));
  Put32(header, static_cast<std::uint32_t>(height));
  header += std::string("\x08\x02\x00\x00\x00", 5);  // 8-bit RGB, no interlace
  std::string png("\x89PNG\r\n\x1a\n", 8);
  Chunk(png, "IHDR", header);
  Chunk(png, "IDAT", packed);
  Chunk(png, "IEND", {});
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  const bool written = std::fwrite(png.data(), 1, png.size(), file) == png.size();
  return std::fclose(file) == 0 && written;
}

}  // namespace trelvik::testing
