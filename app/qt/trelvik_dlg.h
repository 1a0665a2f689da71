// The main dialog: the JSON text, the target, the options, the batch fields and their counts.
#pragma once

#include <QDialog>
#include <QIcon>
#include <QString>
#include <cstdint>

#include "app/dialog_units.h"
#include "app/main_dialog_rules.h"
#include "app/send_command.h"
#include "batch/run_state.h"

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QTimer;

namespace trelvik::app {

class Ipv4AddressEdit;

// The class, handler and m_ control names are fixed: other code and documents use them as
// they are.
class CTrelvikDlg : public QDialog, private SendCommandControls {
  Q_OBJECT

 public:
  // Window commands of the context menu, valued as the system menu's.
  static constexpr unsigned kCommandMinimize = 0xF020;
  static constexpr unsigned kCommandClose = 0xF060;

  // Batch runs start on state, and the timer shows its counts.
  explicit CTrelvikDlg(RunState& state = ProcessRunState(), QWidget* parent = nullptr);
  ~CTrelvikDlg() override;

  void OnBnClickedUdpSend();
  void OnBnClickedBatchSend();
  void OnBnClickedCancel();
  void OnTimer(unsigned nIDEvent);
  void OnSysCommand(unsigned nID, std::intptr_t lParam);
  // Enter outside a push button: the dialog ends as accepted, without the Cancel steps.
  void OnOK();
  // The right-click menu standing in for the window menu; owned by the caller.
  QMenu* CreateSystemMenu(QWidget* parent);

  const BaseUnits& DialogBaseUnits() const { return m_baseUnits; }

  // The texts the last batch start read from the two edits.
  QString m_strThreadCount;
  QString m_strInterval;
  QIcon m_hIcon;

 public slots:
  // Esc and the close box come here: the whole Cancel sequence.
  void reject() override;

 protected:
  void OnInitDialog();
  void changeEvent(QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void LayOutFromTemplate();

  // The controls, in template (Tab) order; tests find them by these names (objectName).
  QPushButton* const m_btnCancel;
  QGroupBox* const m_groupJson;     // TemplateGroupBox
  QGroupBox* const m_groupNetwork;  // TemplateGroupBox
  QPushButton* const m_btnUdpSend;
  QPlainTextEdit* const m_editJson;
  Ipv4AddressEdit* const m_ipTarget;
  QLineEdit* const m_editPort;
  QLabel* const m_staticColon;
  QCheckBox* const m_chkGzip;
  QLabel* const m_staticStatus;
  QCheckBox* const m_chkSaveFile;
  QCheckBox* const m_chkBatch;
  QLineEdit* const m_editThreadCount;
  QLabel* const m_staticThreadCount;
  QLineEdit* const m_editInterval;
  QLabel* const m_staticInterval;
  QLabel* const m_staticThreadRange;
  QLabel* const m_staticIntervalRange;
  QLabel* const m_staticSentCount;
  QLabel* const m_staticSentLabel;
  // Not in the template: the refused and unreachable counts, empty while there are none.
  QLabel* const m_staticSendProblems;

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
  BaseUnits m_baseUnits;
  QTimer* const m_timer;
  DialogSockets m_sockets;
  bool m_bInitialised = false;
  bool m_bLaidOut = false;
};

}  // namespace trelvik::app
