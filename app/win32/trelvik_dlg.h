// The main dialog, from template 102 with the system's own controls, bound to the shared rules.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "app/main_dialog_rules.h"
#include "app/send_command.h"
#include "batch/run_state.h"

namespace trelvik::app {

class CTrelvikDlg final : private SendCommandControls {
 public:
  // state: what the batch starts, the timer and Cancel use.
  explicit CTrelvikDlg(RunState& state = ProcessRunState());
  ~CTrelvikDlg();
  CTrelvikDlg(const CTrelvikDlg&) = delete;
  CTrelvikDlg& operator=(const CTrelvikDlg&) = delete;

  // Shows the dialog modally: IDOK, IDCANCEL, or -1 when it could not be made.
  INT_PTR DoModal();

  HICON icon() const { return m_hIcon; }
  // The batch texts that the last batch start handed over.
  const std::u16string& threadCountText() const { return m_strThreadCount; }
  const std::u16string& intervalText() const { return m_strInterval; }

 private:
  static INT_PTR CALLBACK DialogProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
  INT_PTR OnMessage(UINT message, WPARAM wParam, LPARAM lParam);

  void OnInitDialog();
  void AddSendProblemsLine();
  // A right click on the dialog or a control that has no menu of its own, Shift+F10 or the
  // menu key: the system menu, so About is reachable where the caption is a window manager's.
  void OnContextMenu(LPARAM at);
  void OnSysCommand(UINT nID);
  bool OnPaint();  // false: not minimised, the dialog's own painting runs
  void OnCommand(UINT id, UINT code);
  void OnBnClickedUdpSend();
  void OnBnClickedBatchSend();
  void OnBnClickedCancel();
  void OnTimer(UINT_PTR nIDEvent);

  HWND Item(int id) const { return GetDlgItem(m_hWnd, id); }
  int CheckState(int id) const;

  // SendCommandControls
  bool BatchChecked() override;
  std::uint32_t Address() override;
  std::u16string PortText() override;
  std::u16string JsonText() override;
  bool GzipChecked() override;
  bool SaveFileChecked() override;
  std::u16string ThreadCountText() override;
  std::u16string IntervalText() override;
  void SetStatus(std::u16string_view text) override;

  RunState& m_state;
  HWND m_hWnd = nullptr;
  HICON m_hIcon = nullptr;
  DialogSockets m_sockets;
  std::u16string m_strThreadCount;
  std::u16string m_strInterval;
};

// Moves window to the centre of its owner, or of the work area when it has no visible owner,
// kept inside the work area.
void CentreWindow(HWND window);

}  // namespace trelvik::app
