// The native main dialog, run modally on a thread of its own the way the application runs it,
// and driven from the test's thread with window messages. In-process, so MapDialogRect and
// IPM_GETADDRESS work on it.
#pragma once

#include <windows.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <initializer_list>
#include <string>
#include <thread>
#include <vector>

#include "app/win32/trelvik_dlg.h"

namespace trelvik::testing {

// Polls until done() holds; false after timeoutMs.
bool WaitUntil(const std::function<bool()>& done, int timeoutMs = 5000);

// The visible top-level dialog (class #32770) of a thread with this caption, or nullptr.
HWND FindDialog(DWORD threadId, const wchar_t* caption);

class DialogDriver {
 public:
  DialogDriver();
  ~DialogDriver();  // a dialog still open ends as by OK, without the Cancel steps
  DialogDriver(const DialogDriver&) = delete;
  DialogDriver& operator=(const DialogDriver&) = delete;

  bool open() const { return hwnd_ != nullptr; }
  HWND hwnd() const { return hwnd_; }
  DWORD threadId() const { return threadId_; }
  HWND Item(int id) const { return GetDlgItem(hwnd_, id); }
  const app::CTrelvikDlg& dialog() const { return *dialog_; }

  std::u16string Text(int id) const;
  void SetText(int id, std::u16string_view text) const;
  // What has the keyboard focus on the dialog's thread.
  HWND Focus() const;
  // The result once the modal loop has returned; false if it has not within timeoutMs.
  bool WaitEnded(int timeoutMs = 5000) const;
  INT_PTR result() const { return result_.load(); }
  // The process's sockets start-up count right when the dialog ended.
  int startupsAtEnd() const { return startupsAtEnd_.load(); }
  // Moves the focus as Tab would (an edit gets its text selected); false if it is not there.
  bool FocusOn(HWND control) const;

  // A key typed as the keyboard would: down, the character the loop translates, up.
  void Key(HWND target, UINT key, bool alt = false) const;

  // Real input: keys and clicks go through the system's input queue to the foreground window
  // and its focus, as the user's do. Each returns once the dialog's thread has taken every key
  // it sent (false if it has not within timeoutMs).
  bool Activate() const;
  // Characters as typed on the keyboard; kTab and kBackTab (window_rows.h) are Tab, Shift+Tab.
  bool Type(std::u16string_view keys, int timeoutMs = 10000) const;
  // One key, with modifiers held (VK_SHIFT, VK_CONTROL, VK_MENU).
  bool Press(UINT key, std::initializer_list<UINT> modifiers = {}, int timeoutMs = 10000) const;
  // A right click at a point of the screen; false if the pointer could not be put there.
  bool RightClick(POINT at) const;
  void Chars(HWND target, std::u16string_view text) const;
  // The four edit fields of the address control, left to right.
  std::vector<HWND> AddressFields() const;

 private:
  bool SendKeys(std::vector<INPUT> inputs, int timeoutMs) const;

  mutable HHOOK hook_ = nullptr;
  std::thread thread_;
  std::atomic<DWORD> threadId_{0};
  std::atomic<app::CTrelvikDlg*> dialog_{nullptr};
  std::atomic<bool> ended_{false};
  std::atomic<INT_PTR> result_{0};
  std::atomic<int> startupsAtEnd_{-1};
  HWND hwnd_ = nullptr;
};

// Saves what a window shows, frame included, as a PNG file; false on failure.
bool SaveWindowPng(HWND window, const std::string& path);

// Puts text on the clipboard, for a paste.
bool SetClipboardText(std::u16string_view text);

}  // namespace trelvik::testing
