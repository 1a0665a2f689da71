/*
 * Builds the main window from a table of template rectangles and joins its controls to a send
 * command that knows nothing of the toolkit. The constructor creates and places the controls; the
 * first show event fills in the defaults and starts the sockets and the timer. The send button
 * passes the dialog itself to RunSendCommand, which reads the fields and writes the status through
 * the private overrides. Batch counts come back through the shared m_state, which the timer polls.
 * Cancel, Esc and closing run the Cancel sequence, while OnOK ends the dialog without it.
 */
#include "app/qt/trelvik_dlg.h"

#include <QApplication>
#include <QCheckBox>
#include <QContextMenuEvent>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyle>
#include <QTextDocument>
#include <QTimer>
#include <algorithm>
#include <array>

#include "app/main_dialog_template.h"
#include "app/qt/about_dlg.h"
#include "app/qt/dialog_font.h"
#include "app/qt/ipv4_address_edit.h"
#include "app/qt/qt_text.h"
#include "app/qt/template_group_box.h"
#include "app/qt/trelvik_icon.h"

namespace trelvik::app {

using namespace Qt::StringLiterals;

namespace {

// What the template gives each control.
struct Placement {
  QWidget* widget;
  // Becomes the widget's objectName; it is read as Latin-1, so keep it within that range.
  const char* name;
  const char16_t* text;  // nullptr: the control has no template text
  // In dialog units, which TemplateRect turns into pixels with the current m_baseUnits.
  Rect dlu;
};

bool IsEnter(const QKeyEvent* event) {
  return event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
}

// The keys that ask the focused control for its context menu. Not every platform turns them
// into a context-menu request (Shift+F10 least of all), so the dialog does.
bool IsContextMenuKey(const QKeyEvent* event) {
  // The keypad bit would spoil the exact comparisons below; any other extra modifier, as in
  // Ctrl+Shift+F10, still rules the key out.
  const auto modifiers = event->modifiers() & ~Qt::KeypadModifier;
  return (event->key() == Qt::Key_Menu && modifiers == Qt::NoModifier) ||
         (event->key() == Qt::Key_F10 && modifiers == Qt::ShiftModifier);
}

}  // namespace

// The controls and the timer are children of the dialog, so Qt deletes them with it and the raw
// pointers need no delete. The state is held by reference and must outlive the dialog.
CTrelvikDlg::CTrelvikDlg(RunState& state, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                          Qt::WindowCloseButtonHint),
      m_hIcon(TrelvikIcon()),
      m_btnCancel(new QPushButton(this)),
      m_groupJson(new TemplateGroupBox(this)),
      m_groupNetwork(new TemplateGroupBox(this)),
      m_btnUdpSend(new QPushButton(this)),
      m_editJson(new QPlainTextEdit(this)),
      m_ipTarget(new Ipv4AddressEdit(this)),
      m_editPort(new QLineEdit(this)),
      m_staticColon(new QLabel(this)),
      m_chkGzip(new QCheckBox(this)),
      m_staticStatus(new QLabel(this)),
      m_chkSaveFile(new QCheckBox(this)),
      m_chkBatch(new QCheckBox(this)),
      m_editThreadCount(new QLineEdit(this)),
      m_staticThreadCount(new QLabel(this)),
      m_editInterval(new QLineEdit(this)),
      m_staticInterval(new QLabel(this)),
      m_staticThreadRange(new QLabel(this)),
      m_staticIntervalRange(new QLabel(this)),
      m_staticSentCount(new QLabel(this)),
      m_staticSentLabel(new QLabel(this)),
      m_staticSendProblems(new QLabel(this)),
      m_state(state),
      m_timer(new QTimer(this)) {
  setObjectName(u"CTrelvikDlg"_s);
  setWindowTitle(u"Trelvik"_s);
  // The font comes first because the base units are measured from it. A FontChange event raised
  // here finds m_bLaidOut still false, so changeEvent leaves the layout to the call below.
  setFont(DialogFont());
  m_baseUnits = BaseUnitsOf(font());
  LayOutFromTemplate();
  m_bLaidOut = true;

  connect(m_btnUdpSend, &QPushButton::clicked, this, &CTrelvikDlg::OnBnClickedUdpSend);
  // clicked is emitted for the user's clicks and for click(), not for setChecked(). Code that sets
  // the box itself must also call OnBnClickedBatchSend, or the two batch edits keep their old
  // state.
  connect(m_chkBatch, &QCheckBox::clicked, this, &CTrelvikDlg::OnBnClickedBatchSend);
  connect(m_btnCancel, &QPushButton::clicked, this, &CTrelvikDlg::OnBnClickedCancel);
  m_timer->setTimerType(Qt::PreciseTimer);
  // The timeout signal carries no id, so the lambda supplies the one OnTimer compares with.
  connect(m_timer, &QTimer::timeout, this, [this] { OnTimer(kSentCountTimerId); });
}

CTrelvikDlg::~CTrelvikDlg() = default;

void CTrelvikDlg::LayOutFromTemplate() {
  // The row order is the Tab order. The array size must equal the number of rows: a larger one
  // would leave entries with a null widget, which the loop dereferences.
  const std::array<Placement, 21> controls{{
      {m_btnCancel, "m_btnCancel", u"取消", {TRELVIK_RECT_CANCEL}},
      {m_groupJson, "m_groupJson", u"Json数据:", {TRELVIK_RECT_GROUP_JSON}},
      {m_groupNetwork, "m_groupNetwork", u"网络配置:", {TRELVIK_RECT_GROUP_NETWORK}},
      {m_btnUdpSend, "m_btnUdpSend", u"UDP Send", {TRELVIK_RECT_UDP_SEND}},
      {m_editJson, "m_editJson", nullptr, {TRELVIK_RECT_EDIT_JSON}},
      {m_ipTarget, "m_ipTarget", nullptr, {TRELVIK_RECT_IP_TARGET}},
      {m_editPort, "m_editPort", nullptr, {TRELVIK_RECT_EDIT_PORT}},
      {m_staticColon, "m_staticColon", u":", {TRELVIK_RECT_STATIC_COLON}},
      {m_chkGzip, "m_chkGzip", u"Gzip", {TRELVIK_RECT_CHK_GZIP}},
      {m_staticStatus, "m_staticStatus", u"send:!", {TRELVIK_RECT_STATIC_STATUS}},
      {m_chkSaveFile, "m_chkSaveFile", u"SaveFile", {TRELVIK_RECT_CHK_SAVE_FILE}},
      {m_chkBatch, "m_chkBatch", u"批量发送", {TRELVIK_RECT_CHK_BATCH}},
      {m_editThreadCount, "m_editThreadCount", nullptr, {TRELVIK_RECT_EDIT_THREAD_COUNT}},
      {m_staticThreadCount,
       "m_staticThreadCount",
       u"线程个数：",
       {TRELVIK_RECT_STATIC_THREAD_COUNT}},
      {m_editInterval, "m_editInterval", nullptr, {TRELVIK_RECT_EDIT_INTERVAL}},
      {m_staticInterval, "m_staticInterval", u"间隔毫秒：", {TRELVIK_RECT_STATIC_INTERVAL}},
      {m_staticThreadRange, "m_staticThreadRange", u"1 ~ 100", {TRELVIK_RECT_STATIC_THREAD_RANGE}},
      {m_staticIntervalRange,
       "m_staticIntervalRange",
       u"1 ~ 1000",
       {TRELVIK_RECT_STATIC_INTERVAL_RANGE}},
      {m_staticSentCount, "m_staticSentCount", u"0", {TRELVIK_RECT_STATIC_SENT_COUNT}},
      {m_staticSentLabel, "m_staticSentLabel", u"当前发送：", {TRELVIK_RECT_STATIC_SENT_LABEL}},
      {m_staticSendProblems, "m_staticSendProblems", u"", kSendProblemsRect},
  }};

  QWidget* previousTabStop = nullptr;
  for (const Placement& control : controls) {
    control.widget->setObjectName(QString::fromLatin1(control.name));
    control.widget->setGeometry(TemplateRect(control.dlu, m_baseUnits));
    // The texts once: a later layout (another font) keeps what the controls show by then.
    if (control.text != nullptr && !m_bLaidOut) {
      const QString text = ToQString(control.text);
      // QAbstractButton covers both the push buttons and the check boxes.
      if (auto* button = qobject_cast<QAbstractButton*>(control.widget)) {
        button->setText(text);
      } else if (auto* group = qobject_cast<QGroupBox*>(control.widget)) {
        group->setTitle(text);
      } else if (auto* label = qobject_cast<QLabel*>(control.widget)) {
        label->setText(text);
        label->setTextFormat(Qt::PlainText);
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
      }
    }
    // Labels and other controls that take no focus are skipped, so each tab stop is linked to the
    // last focusable one before it.
    if (control.widget->focusPolicy() != Qt::NoFocus) {
      if (previousTabStop != nullptr) setTabOrder(previousTabStop, control.widget);
      previousTabStop = control.widget;
    }
  }
  // Both lines of what did not arrive, as the label draws them, between the count and the
  // buttons.
  const QRect lines = m_staticSendProblems->fontMetrics().boundingRect(
      QRect(0, 0, 10000, 10000), Qt::AlignLeft | Qt::AlignTop, ToQString(SendProblemsText(1, 1)));
  // QRect::bottom() is the last row inside the rectangle, hence the + 1: a label at top 100 with
  // height 12 has bottom 111, and the first free row is 112. The lower of the two labels and the
  // higher of the two buttons bound the space. This needs their geometry, so it must follow the
  // loop.
  const Rect problems = SendProblemsPlace(
      DluToPixels(kSendProblemsRect, m_baseUnits), lines.height(),
      std::max(m_staticSentCount->geometry().bottom(), m_staticSentLabel->geometry().bottom()) + 1,
      std::min(m_btnUdpSend->geometry().top(), m_btnCancel->geometry().top()));
  m_staticSendProblems->setGeometry(problems.x, problems.y, problems.width, problems.height);

  // A group box only frames its neighbours: beneath them, and never taking their clicks.
  for (QGroupBox* group : {m_groupNetwork, m_groupJson}) {
    group->lower();
    group->setAttribute(Qt::WA_TransparentForMouseEvents);
  }

  // No button is the default one; Enter is routed by keyPressEvent.
  for (QPushButton* button : {m_btnCancel, m_btnUdpSend}) {
    // Push buttons in a QDialog are auto-default unless told otherwise, and Enter could then press
    // one that does not have the focus.
    button->setAutoDefault(false);
    button->setDefault(false);
  }
  m_editJson->setLineWrapMode(QPlainTextEdit::NoWrap);
  m_editJson->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  m_editJson->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // Tab moves on to the next control instead of typing a tab character into the text.
  m_editJson->setTabChangesFocus(true);
  // A later layout runs this again; Qt then moves the installed filter to the front rather than
  // adding a second one.
  m_editPort->installEventFilter(this);

  setFixedSize(TemplateSize(TRELVIK_MAIN_DIALOG_SIZE, m_baseUnits));
}

void CTrelvikDlg::changeEvent(QEvent* event) {
  // Dialog units follow the font: another font lays the controls out anew.
  if (event->type() == QEvent::FontChange && m_bLaidOut) {
    // The new units must be in place before the layout, which computes each rectangle and the
    // window size from them.
    m_baseUnits = BaseUnitsOf(font());
    LayOutFromTemplate();
  }
  QDialog::changeEvent(event);
}

// Show events also come when a hidden dialog is shown again. The flag keeps those from restoring
// the defaults over what the user has typed, and it is set before the call so that a nested show
// event cannot start a second pass.
void CTrelvikDlg::showEvent(QShowEvent* event) {
  if (!m_bInitialised) {
    m_bInitialised = true;
    OnInitDialog();
  }
  QDialog::showEvent(event);
}

void CTrelvikDlg::OnInitDialog() {
  setWindowIcon(m_hIcon);
  m_sockets.Start();
  m_timer->start(kSentCountPeriodMs);
  m_ipTarget->SetAddress(kDefaultAddress);
  m_editPort->setText(ToQString(kDefaultPort));
  m_editJson->setPlainText(ToQString(kDefaultJson));
  m_editThreadCount->setText(ToQString(kDefaultThreadCount));
  m_editInterval->setText(ToQString(kDefaultInterval));
  // Matches the batch box, which starts unchecked; from then on OnBnClickedBatchSend switches both
  // edits.
  m_editThreadCount->setEnabled(false);
  m_editInterval->setEnabled(false);
  m_btnCancel->setFocus(Qt::OtherFocusReason);
  // Enter presses the focused "取消", so its focus mark shows from the start, as after Tab.
  setAttribute(Qt::WA_KeyboardFocusChange);
}

void CTrelvikDlg::OnBnClickedUdpSend() {
  // The conversion to SendCommandControls works only inside the class, as the base is private. The
  // returned outcome is not needed: a single send reports through SetStatus.
  RunSendCommand(*this, m_state);
}

void CTrelvikDlg::OnBnClickedBatchSend() {
  const bool enabled = BatchEditsEnabled(m_chkBatch->checkState());
  m_editThreadCount->setEnabled(enabled);
  m_editInterval->setEnabled(enabled);
}

void CTrelvikDlg::OnBnClickedCancel() {
  RunCancelSequence(m_state, m_sockets);
  // The qualified call matters: the dialog's own reject() leads back to this handler, so an
  // unqualified one would recurse without end.
  QDialog::reject();
}

void CTrelvikDlg::reject() {
  OnBnClickedCancel();
}

void CTrelvikDlg::OnOK() {
  QDialog::accept();
}

void CTrelvikDlg::OnTimer(unsigned nIDEvent) {
  if (nIDEvent == kSentCountTimerId) {
    // The three counts are loaded one after another while a batch may be running, so one refresh
    // can mix values from slightly different moments.
    m_staticSentCount->setText(ToQString(SentCountText(m_state.g_nSentCount.load())));
    m_staticSendProblems->setText(ToQString(
        SendProblemsText(m_state.g_nRefusedCount.load(), m_state.g_nUnreachableCount.load())));
  }
}

void CTrelvikDlg::OnSysCommand(unsigned nID, std::intptr_t) {
  if (IsAboutCommand(nID)) {
    CAboutDlg dlgAbout(this);
    dlgAbout.exec();
  } else if (nID == kCommandMinimize) {
    showMinimized();
  } else if (nID == kCommandClose) {
    // QDialog answers a close of the visible window with reject(), so this command runs the Cancel
    // sequence too.
    close();
  }
}

QMenu* CTrelvikDlg::CreateSystemMenu(QWidget* parent) {
  auto* menu = new QMenu(parent);
  const auto add = [this, menu](const QString& text, unsigned command) {
    QAction* action = menu->addAction(text);
    action->setData(command);
    // The command is captured by value because the lambda outlives this call. With the dialog as
    // context object, the connection ends when the dialog is destroyed.
    connect(action, &QAction::triggered, this, [this, command] { OnSysCommand(command, 0); });
    return action;
  };
  add(u"最小化(&N)"_s, kCommandMinimize);
  add(u"关闭(&C)"_s, kCommandClose)->setShortcut(QKeySequence(u"Alt+F4"_s));
  menu->addSeparator();
  add(ToQString(kAboutItemText), kAboutCommand);
  return menu;
}

void CTrelvikDlg::contextMenuEvent(QContextMenuEvent* event) {
  QMenu* menu = CreateSystemMenu(this);
  // popup() returns while the menu is still open, so it cannot be deleted here; it deletes itself
  // on closing.
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->popup(event->globalPos());
}

void CTrelvikDlg::keyPressEvent(QKeyEvent* event) {
  if (IsContextMenuKey(event)) {
    // To the focused control, as a right click would go: an edit shows its own menu, the
    // others leave it to the dialog's window menu.
    QWidget* target = focusWidget() != nullptr ? focusWidget() : this;
    // The caret's centre in the target's own coordinates; the event needs the same point in global
    // ones as well.
    const QPoint pos = target->inputMethodQuery(Qt::ImCursorRectangle).toRect().center();
    QContextMenuEvent menuEvent(QContextMenuEvent::Keyboard, pos, target->mapToGlobal(pos),
                                event->modifiers());
    QApplication::sendEvent(target, &menuEvent);
    return;
  }
  // Enter clicks the focused push button; anywhere else (the JSON edit takes its own) it is OK.
  const auto modifiers = event->modifiers() & ~Qt::KeypadModifier;
  if (IsEnter(event) && modifiers == Qt::NoModifier) {
    if (auto* button = qobject_cast<QPushButton*>(focusWidget())) {
      // click() emits clicked, so this takes the same path as the mouse: with the focus on
      // m_btnCancel it runs the Cancel sequence.
      button->click();
    } else {
      OnOK();
    }
    return;
  }
  // A Ctrl+Enter the edit has not used itself arrives here and becomes a line break at the caret,
  // replacing any selection.
  if (IsEnter(event) && modifiers == Qt::ControlModifier && focusWidget() == m_editJson) {
    m_editJson->insertPlainText(u"\n"_s);
    return;
  }
  QDialog::keyPressEvent(event);
}

bool CTrelvikDlg::eventFilter(QObject* watched, QEvent* event) {
  // The port edit takes typed digits only; pasted text goes in as it is.
  if (watched == m_editPort && event->type() == QEvent::KeyPress) {
    const auto* key = static_cast<QKeyEvent*>(event);
    const QString text = key->text();
    // Backspace, Tab and Enter carry control characters or no text, so they are not counted as
    // typed and reach the edit. Ctrl and Alt combinations pass as well, which keeps shortcuts such
    // as Ctrl+V working.
    const bool typed = !text.isEmpty() && text.front().isPrint() &&
                       !(key->modifiers() & (Qt::ControlModifier | Qt::AltModifier));
    if (typed && !std::all_of(text.begin(), text.end(), [](QChar c) { return c.isDigit(); })) {
      // Returning true swallows the key: "a" never reaches the edit, while "5" goes on to the base
      // class.
      return true;
    }
  }
  return QDialog::eventFilter(watched, event);
}

void CTrelvikDlg::paintEvent(QPaintEvent* event) {
  if (!isMinimized()) {
    QDialog::paintEvent(event);
    return;
  }
  const QSize iconSize(style()->pixelMetric(QStyle::PM_LargeIconSize),
                       style()->pixelMetric(QStyle::PM_LargeIconSize));
  const Point origin = MinimizedIconOrigin(width(), height(), iconSize.width(), iconSize.height());
  QPainter painter(this);
  m_hIcon.paint(&painter, QRect(QPoint(origin.x, origin.y), iconSize));
}

bool CTrelvikDlg::BatchChecked() {
  return m_chkBatch->checkState() != Qt::Unchecked;
}

std::uint32_t CTrelvikDlg::Address() {
  return m_ipTarget->Address();
}

std::u16string CTrelvikDlg::PortText() {
  return ToU16(m_editPort->text());
}

std::u16string CTrelvikDlg::JsonText() {
  // The raw text keeps what was typed (a no-break space stays one); only block breaks map.
  QString text = m_editJson->document()->toRawText();
  // U+2029 separates blocks and U+2028 lines within a block. Both become LF here, and
  // SingleSendPayload later makes each one CR LF.
  text.replace(QChar::ParagraphSeparator, u'\n').replace(QChar::LineSeparator, u'\n');
  return ToU16(text);
}

bool CTrelvikDlg::GzipChecked() {
  return m_chkGzip->checkState() != Qt::Unchecked;
}

bool CTrelvikDlg::SaveFileChecked() {
  return m_chkSaveFile->checkState() != Qt::Unchecked;
}

std::u16string CTrelvikDlg::ThreadCountText() {
  // Reading also refreshes the public member, so m_strThreadCount holds the text of the latest
  // call, not what the edit shows now.
  m_strThreadCount = m_editThreadCount->text();
  return ToU16(m_strThreadCount);
}

std::u16string CTrelvikDlg::IntervalText() {
  m_strInterval = m_editInterval->text();
  return ToU16(m_strInterval);
}

void CTrelvikDlg::SetStatus(std::u16string_view text) {
  // setText only schedules a paint, which would wait until control returns to the event loop.
  m_staticStatus->setText(ToQString(text));
  // The send that follows blocks the window; show the text before it starts.
  if (m_staticStatus->isVisible()) m_staticStatus->repaint();
}

}  // namespace trelvik::app
