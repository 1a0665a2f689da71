// The main dialog: the JSON text, the target, the options, the batch fields and their counts.
#pragma once

#include <QCheckBox>
#include <QDialog>
#include <QGroupBox>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <cstdint>

#include "app/main_dialog_rules.h"
#include "app/qt/dialog_font.h"
#include "app/qt/ipv4_address_edit.h"
#include "app/qt/template_group_box.h"
#include "app/send_command.h"

class QMenu;

namespace trelvik::app {

class CTrelvikDlg : public QDialog, private SendCommandControls {
  Q_OBJECT

 public:
  // Window commands of the context menu, valued as the system menu's.
  static constexpr unsigned kCommandMinimize = 0xF020;
  static constexpr unsigned kCommandClose = 0xF060;

  explicit CTrelvikDlg(QWidget* parent = nullptr);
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

  // The controls, in template (Tab) order.
  QPushButton* const m_btnCancel = new QPushButton(this);
  QGroupBox* const m_groupJson = new TemplateGroupBox(this);
  QGroupBox* const m_groupNetwork = new TemplateGroupBox(this);
  QPushButton* const m_btnUdpSend = new QPushButton(this);
  QPlainTextEdit* const m_editJson = new QPlainTextEdit(this);
  Ipv4AddressEdit* const m_ipTarget = new Ipv4AddressEdit(this);
  QLineEdit* const m_editPort = new QLineEdit(this);
  QLabel* const m_staticColon = new QLabel(this);
  QCheckBox* const m_chkGzip = new QCheckBox(this);
  QLabel* const m_staticStatus = new QLabel(this);
  QCheckBox* const m_chkSaveFile = new QCheckBox(this);
  QCheckBox* const m_chkBatch = new QCheckBox(this);
  QLineEdit* const m_editThreadCount = new QLineEdit(this);
  QLabel* const m_staticThreadCount = new QLabel(this);
  QLineEdit* const m_editInterval = new QLineEdit(this);
  QLabel* const m_staticInterval = new QLabel(this);
  QLabel* const m_staticThreadRange = new QLabel(this);
  QLabel* const m_staticIntervalRange = new QLabel(this);
  QLabel* const m_staticSentCount = new QLabel(this);
  QLabel* const m_staticSentLabel = new QLabel(this);
  // Not in the template: the refused and unreachable counts, empty while there are none.
  QLabel* const m_staticSendProblems = new QLabel(this);

  QString m_strThreadCount;
  QString m_strInterval;
  QIcon m_hIcon;

 public slots:
  // Esc and the close box come here: the whole Cancel sequence.
  void reject() override;

 protected:
  void OnInitDialog();
  void showEvent(QShowEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void LayOutFromTemplate();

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

  BaseUnits m_baseUnits;
  QTimer* const m_timer = new QTimer(this);
  DialogSockets m_sockets;
  bool m_bInitialised = false;
};

}  // namespace trelvik::app
