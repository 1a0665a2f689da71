// The main dialog on the offscreen platform, with real sockets on loopback.
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <memory>
#include <optional>

#include "app/main_dialog_template.h"
#include "app/qt/about_dlg.h"
#include "app/qt/dialog_font.h"
#include "app/qt/ipv4_address_edit.h"
#include "app/qt/qt_text.h"
#include "app/qt/trelvik_app.h"
#include "app/qt/trelvik_dlg.h"
#include "batch/run_state.h"
#include "platform/sockets.h"
#include "tests/app/loopback_receiver.h"
#include "tests/app/window_rows.h"

using namespace Qt::StringLiterals;
using trelvik::RunState;
using trelvik::app::CAboutDlg;
using trelvik::app::CTrelvikDlg;
using trelvik::app::Ipv4AddressEdit;
using trelvik::app::ToQString;
using trelvik::testing::LoopbackReceiver;

namespace {

// The text the JSON edit opens with. startState pins its length, and enterKey expects it with one
// line break added.
const QString kDefaultJson =
    u"{\"aaa\":\"111\",\"ccc\":{\"123\":\"***\",\"ppp\":\"456\"},\"bbb\":\"222\"}"_s;

// A run state of the case's own, so counts and the stop flag start afresh. Its workers are
// stopped and waited for however the case ends; should they outlive the wait, the state is
// left allocated for them.
class CaseRunState {
 public:
  CaseRunState() = default;
  ~CaseRunState() {
    // Set before the wait, since the workers run until they see it.
    state_->g_nStopFlag = 1;
    // Waits up to 20 seconds. On a timeout release() gives up ownership without deleting, because
    // a worker still running would otherwise read freed memory.
    if (!trelvik::WaitForWorkers(*state_, 20000)) static_cast<void>(state_.release());
  }
  CaseRunState(const CaseRunState&) = delete;
  CaseRunState& operator=(const CaseRunState&) = delete;

  RunState& operator*() { return *state_; }
  RunState* operator->() { return state_.get(); }

 private:
  std::unique_ptr<RunState> state_ = std::make_unique<RunState>();
};

// A control by its object name, as a tester's tool finds it.
template <typename T>
T* Find(const QWidget* parent, const char* name) {
  // Searches the whole tree below parent, so a field inside the address control is found too. A
  // control of another type under that name counts as not found.
  T* control = parent->findChild<T*>(QString::fromLatin1(name));
  // Ends the whole program, so callers need not check the result for null.
  if (control == nullptr) qFatal("no control named %s", name);
  return control;
}

// The main dialog's controls, under the dialog's own names.
struct Controls {
  // Each lookup either succeeds or ends the program, so no pointer here is null. The dialog owns
  // the controls, and a case must not use them once its dialog is gone.
  explicit Controls(const CTrelvikDlg& dlg)
      : m_btnCancel(Find<QPushButton>(&dlg, "m_btnCancel")),
        m_groupJson(Find<QGroupBox>(&dlg, "m_groupJson")),
        m_groupNetwork(Find<QGroupBox>(&dlg, "m_groupNetwork")),
        m_btnUdpSend(Find<QPushButton>(&dlg, "m_btnUdpSend")),
        m_editJson(Find<QPlainTextEdit>(&dlg, "m_editJson")),
        m_ipTarget(Find<Ipv4AddressEdit>(&dlg, "m_ipTarget")),
        m_editPort(Find<QLineEdit>(&dlg, "m_editPort")),
        m_chkGzip(Find<QCheckBox>(&dlg, "m_chkGzip")),
        m_staticStatus(Find<QLabel>(&dlg, "m_staticStatus")),
        m_chkSaveFile(Find<QCheckBox>(&dlg, "m_chkSaveFile")),
        m_chkBatch(Find<QCheckBox>(&dlg, "m_chkBatch")),
        m_editThreadCount(Find<QLineEdit>(&dlg, "m_editThreadCount")),
        m_editInterval(Find<QLineEdit>(&dlg, "m_editInterval")),
        m_staticSentCount(Find<QLabel>(&dlg, "m_staticSentCount")),
        m_staticSentLabel(Find<QLabel>(&dlg, "m_staticSentLabel")),
        m_staticSendProblems(Find<QLabel>(&dlg, "m_staticSendProblems")) {}

  QPushButton* m_btnCancel;
  QGroupBox* m_groupJson;
  QGroupBox* m_groupNetwork;
  QPushButton* m_btnUdpSend;
  QPlainTextEdit* m_editJson;
  Ipv4AddressEdit* m_ipTarget;
  QLineEdit* m_editPort;
  QCheckBox* m_chkGzip;
  QLabel* m_staticStatus;
  QCheckBox* m_chkSaveFile;
  QCheckBox* m_chkBatch;
  QLineEdit* m_editThreadCount;
  QLineEdit* m_editInterval;
  QLabel* m_staticSentCount;
  QLabel* m_staticSentLabel;
  QLabel* m_staticSendProblems;
};

// Returns null when the window does not become active, as focus and key checks would then mean
// nothing, so callers verify the result first. Cases declare the run state before the dialog,
// which therefore is destroyed while its state still exists.
std::unique_ptr<CTrelvikDlg> OpenDialog(RunState& state) {
  auto dlg = std::make_unique<CTrelvikDlg>(state);
  dlg->show();
  dlg->activateWindow();
  if (!QTest::qWaitForWindowActive(dlg.get())) return nullptr;
  return dlg;
}

// Runs check on the next modal dialog once it is up, then closes it with closeKey.
template <typename Check>
void OnNextModal(Check check) {
  QTimer::singleShot(0, [check] {
    QWidget* modal = nullptr;
    // At most 200 waits of 25 ms, or 5 seconds. qWait keeps handling events, so the dialog can
    // come up between two looks.
    for (int i = 0; i < 200 && modal == nullptr; ++i) {
      modal = QApplication::activeModalWidget();
      if (modal == nullptr) QTest::qWait(25);
    }
    if (modal != nullptr) check(modal);
  });
}

}  // namespace

// Each case opens a dialog on a run state of its own, so counters and the stop flag of one case do
// not reach the next. A slot ending in _data supplies the rows for the slot it is named after,
// which runs once for each row.
class MainDialogTest : public QObject {
  Q_OBJECT

 private slots:
  void startState();
  void batchBoxEnablesEdits();
  void udpSend_data();
  void udpSend();
  void batchStart_data();
  void batchStart();
  void batchRefusedShown();
  void problemLinesFit_data();
  void problemLinesFit();
  void focusMarkOnCancelAtOpening();
  void cancelSequence_data();
  void cancelSequence();
  void enterKey_data();
  void enterKey();
  void tabOrder();
  void portEditTakesTypedDigitsOnly();
  void aboutBox();
  void keyboardOpensMenus_data();
  void keyboardOpensMenus();
  void layoutAndRendering();
};

void MainDialogTest::startState() {
  // Read before the dialog opens, since opening it adds one socket startup. cancelSequence checks
  // that cancelling takes that one off again.
  const int startups = trelvik::platform::SocketsStartupCount();
  CaseRunState state;
  auto dlg = OpenDialog(*state);
  QVERIFY(dlg);
  const Controls ui(*dlg);
  QCOMPARE(trelvik::platform::SocketsStartupCount(), startups + 1);

  QCOMPARE(dlg->windowTitle(), u"Trelvik"_s);
  QCOMPARE(ui.m_ipTarget->Address(), 0x7F000001u);
  QCOMPARE(ui.m_ipTarget->Field(0)->text(), u"127"_s);
  QCOMPARE(ui.m_ipTarget->Field(3)->text(), u"1"_s);
  QCOMPARE(ui.m_editPort->text(), u"6789"_s);
  QCOMPARE(ui.m_editJson->toPlainText(), kDefaultJson);
  // A guard on the constant itself, so a slip in its escaped quotes shows up here.
  QCOMPARE(kDefaultJson.size(), 57);
  QCOMPARE(ui.m_editThreadCount->text(), u"10"_s);
  QCOMPARE(ui.m_editInterval->text(), u"5"_s);
  QVERIFY(!ui.m_editThreadCount->isEnabled());
  QVERIFY(!ui.m_editInterval->isEnabled());
  QCOMPARE(ui.m_chkBatch->checkState(), Qt::Unchecked);
  QCOMPARE(ui.m_chkGzip->checkState(), Qt::Unchecked);
  QCOMPARE(ui.m_chkSaveFile->checkState(), Qt::Unchecked);
  QCOMPARE(ui.m_staticStatus->text(), u"send:!"_s);
  QCOMPARE(ui.m_staticSentCount->text(), u"0"_s);
  QCOMPARE(QApplication::focusWidget(), ui.m_btnCancel);

  QVERIFY(!(dlg->windowFlags() & Qt::WindowMaximizeButtonHint));
  // Equal minimum and maximum sizes mean the user cannot resize the window.
  QCOMPARE(dlg->minimumSize(), dlg->maximumSize());
  // Only a focused push button acts as the default one.
  ui.m_editPort->setFocus();
  QVERIFY(!ui.m_btnCancel->isDefault());
  QVERIFY(!ui.m_btnUdpSend->isDefault());

  // The first tick shows the counter, nothing sent yet on this run state.
  QTRY_COMPARE_WITH_TIMEOUT(ui.m_staticSentCount->text(), u"0:次"_s, 5000);
}

void MainDialogTest::batchBoxEnablesEdits() {
  CaseRunState state;
  auto dlg = OpenDialog(*state);
  QVERIFY(dlg);
  const Controls ui(*dlg);
  // Not a number on purpose: switching the batch box on and off must neither check nor rewrite
  // what is in the edits.
  ui.m_editThreadCount->setText(u"abc"_s);

  QTest::mouseClick(ui.m_chkBatch, Qt::LeftButton);
  QVERIFY(ui.m_editThreadCount->isEnabled());
  QVERIFY(ui.m_editInterval->isEnabled());

  // The keyboard toggles it as well; the texts stay as they were.
  ui.m_chkBatch->setFocus();
  QTest::keyClick(ui.m_chkBatch, Qt::Key_Space);
  QCOMPARE(ui.m_chkBatch->checkState(), Qt::Unchecked);
  QVERIFY(!ui.m_editThreadCount->isEnabled());
  QVERIFY(!ui.m_editInterval->isEnabled());
  QCOMPARE(ui.m_editThreadCount->text(), u"abc"_s);
  QCOMPARE(ui.m_editInterval->text(), u"5"_s);
}

void MainDialogTest::udpSend_data() {
  QTest::addColumn<QString>("port");  // %1: the receiver's port
  // No value leaves the dialog's opening text in place, which differs from setting an empty text.
  QTest::addColumn<std::optional<QString>>("json");
  QTest::addColumn<bool>("gzip");
  QTest::addColumn<QStringList>("address");
  QTest::addColumn<QString>("status");
  // No value means that no datagram may arrive.
  QTest::addColumn<std::optional<QByteArray>>("payload");

  // The rows the native window's tests run too, then what only this toolkit's edit can hold.
  for (const trelvik::testing::UdpSendRow& row : trelvik::testing::UdpSendRows()) {
    QStringList address;
    for (const std::u16string& field : row.address) address << ToQString(field);
    // fromStdString copies by length, so zero bytes inside a payload are kept.
    const auto payload = row.payload ? std::optional(QByteArray::fromStdString(
                                           trelvik::testing::ExpectedBytes(*row.payload)))
                                     : std::optional<QByteArray>();
    QTest::newRow(row.name) << ToQString(row.port)
                            << (row.json ? std::optional(ToQString(*row.json))
                                         : std::optional<QString>())
                            << row.gzip << address << ToQString(row.status) << payload;
  }
  // U+00A0 must arrive as its UTF-8 bytes C2 A0. Qt's toPlainText turns it into an ordinary space,
  // so a send built on that would fail this row. The byte literal is split before the "2" because
  // a hex escape takes in each hex digit that follows it.
  QTest::newRow("no-break space kept") << u"%1"_s << std::optional(u"{\"a\":\"1\u00A02\"}"_s)
                                       << false << QStringList() << u"发送：成功！"_s
                                       << std::optional(QByteArray("{\"a\":\"1\xC2\xA0"
                                                                   "2\"}"));
}

void MainDialogTest::udpSend() {
  QFETCH(QString, port);
  QFETCH(std::optional<QString>, json);
  QFETCH(bool, gzip);
  QFETCH(QStringList, address);
  QFETCH(QString, status);
  QFETCH(std::optional<QByteArray>, payload);

  LoopbackReceiver receiver;
  QVERIFY(receiver.port() != 0);
  CaseRunState state;
  auto dlg = OpenDialog(*state);
  QVERIFY(dlg);
  const Controls ui(*dlg);
  // arg() warns when the text has no place marker, so it is applied only to rows with "%1". With
  // the receiver on port 50000, "%1" becomes "50000", while other texts go in unchanged.
  ui.m_editPort->setText(port.contains(u"%1"_s) ? port.arg(receiver.port()) : port);
  if (json) ui.m_editJson->setPlainText(*json);
  if (gzip) QTest::mouseClick(ui.m_chkGzip, Qt::LeftButton);
  // Fills only as many fields as the row gives, and the others keep their opening values.
  for (int i = 0; i < address.size(); ++i) ui.m_ipTarget->Field(i)->setText(address[i]);

  QTest::mouseClick(ui.m_btnUdpSend, Qt::LeftButton);
  // Compared with no waiting, so the send and its status text must be finished when the click
  // returns.
  QCOMPARE(ui.m_staticStatus->text(), status);
  // Silence can only be shown by waiting, so rows that expect nothing wait a short 300 ms, while
  // an expected datagram gets up to 5 seconds.
  const auto received = receiver.Receive(payload ? 5000 : 300);
  // Must come before the next line, which reads the received value: a failed compare leaves the
  // case here, so an empty result is not read.
  QCOMPARE(received.has_value(), payload.has_value());
  if (payload) QCOMPARE(QByteArray::fromStdString(*received), *payload);
  QVERIFY(dlg->isVisible());
}

void MainDialogTest::batchStart_data() {
  QTest::addColumn<QString>("threads");
  QTest::addColumn<QString>("interval");
  QTest::addColumn<int>("expectedThreads");  // 0: the setting must stay as it was
  QTest::addColumn<int>("expectedInterval");

  for (const trelvik::testing::BatchStartRow& row : trelvik::testing::BatchStartRows()) {
    QTest::newRow(row.name) << ToQString(row.threads) << ToQString(row.interval)
                            << row.expectedThreads << row.expectedInterval;
  }
}

void MainDialogTest::batchStart() {
  QFETCH(QString, threads);
  QFETCH(QString, interval);
  QFETCH(int, expectedThreads);
  QFETCH(int, expectedInterval);

  CaseRunState state;
  // Kept for rows whose expected value is 0, where the click must leave the setting as it was.
  const int threadsBefore = state->g_nThreadCount;
  const int intervalBefore = state->g_nIntervalMs;
  LoopbackReceiver receiver;
  QVERIFY(receiver.port() != 0);
  auto dlg = OpenDialog(*state);
  QVERIFY(dlg);
  const Controls ui(*dlg);
  ui.m_editPort->setText(QString::number(receiver.port()));
  QTest::mouseClick(ui.m_chkBatch, Qt::LeftButton);
  ui.m_editThreadCount->setText(threads);
  ui.m_editInterval->setText(interval);

  QTest::mouseClick(ui.m_btnUdpSend, Qt::LeftButton);
  QCOMPARE(ui.m_staticStatus->text(), u"send:!"_s);
  // Read after the click, which may have changed the thread count. A start runs one worker more
  // than that count: with 10 threads 11 are live, and 22 after the second click.
  const int workers = state->g_nThreadCount + 1;
  QTRY_COMPARE_WITH_TIMEOUT(state->g_nLiveWorkers.load(), workers, 10000);
  // A further click adds as many again beside the running ones.
  QTest::mouseClick(ui.m_btnUdpSend, Qt::LeftButton);
  QTRY_COMPARE_WITH_TIMEOUT(state->g_nLiveWorkers.load(), 2 * workers, 10000);
  QCOMPARE(ui.m_staticStatus->text(), u"send:!"_s);
  // The dialog keeps both texts as typed, even in rows where the run state does not take the
  // number over.
  QCOMPARE(dlg->m_strThreadCount, threads);
  QCOMPARE(dlg->m_strInterval, interval);
  QCOMPARE(state->g_nThreadCount, expectedThreads ? expectedThreads : threadsBefore);
  QCOMPARE(state->g_nIntervalMs.load(), expectedInterval ? expectedInterval : intervalBefore);

  const auto first = receiver.Receive(10000);
  QVERIFY(first.has_value());
  // A datagram of the batch carries one JSON object on a single line, with nothing before or after
  // the braces.
  QVERIFY(first->starts_with('{') && first->ends_with('}'));
  QVERIFY(first->find('\n') == std::string::npos);

  // With the workers stopped the counter holds still; the next tick must show it.
  state->g_nStopFlag = 1;
  QVERIFY(trelvik::WaitForWorkers(*state, 20000));
  // Read only after the workers have ended, so it is the final count and the label can be compared
  // with it.
  const auto count = state->g_nSentCount.load();
  QVERIFY(count >= 1);
  // A placeholder the counter does not produce, so the match below can only come from a later
  // tick. A count of 42 shows as "42:次".
  ui.m_staticSentCount->setText(u"-"_s);
  QTRY_COMPARE_WITH_TIMEOUT(ui.m_staticSentCount->text(), u"%1:次"_s.arg(count), 5000);
}

void MainDialogTest::batchRefusedShown() {
  CaseRunState state;
  auto dlg = OpenDialog(*state);
  QVERIFY(dlg);
  const Controls ui(*dlg);
  // Waits for the first tick, so the empty problem text below is what a tick leaves with nothing
  // refused, not just the state before any tick.
  QTRY_COMPARE_WITH_TIMEOUT(ui.m_staticSentCount->text(), u"0:次"_s, 5000);
  QCOMPARE(ui.m_staticSendProblems->text(), QString());

  // Port 0: the system refuses every datagram, and the count alone would look like a run.
  ui.m_editPort->setText(u"0"_s);
  QTest::mouseClick(ui.m_chkBatch, Qt::LeftButton);
  QTest::mouseClick(ui.m_btnUdpSend, Qt::LeftButton);
  QTRY_VERIFY_WITH_TIMEOUT(state->g_nRefusedCount.load() >= 1, 10000);
  state->g_nStopFlag = 1;
  QVERIFY(trelvik::WaitForWorkers(*state, 20000));
  const auto sent = state->g_nSentCount.load();
  // A refused datagram is counted as sent as well, so with port 0 both counts end equal: 37 sent
  // means 37 refused.
  QCOMPARE(state->g_nRefusedCount.load(), sent);
  QTRY_COMPARE_WITH_TIMEOUT(ui.m_staticSendProblems->text(), u"系统拒绝：%1"_s.arg(sent), 5000);
  // Needs no wait of its own, because the tick that wrote the refused count has brought this label
  // up to date as well.
  QCOMPARE(ui.m_staticSentCount->text(), u"%1:次"_s.arg(sent));

  // Set by hand now that no worker is left to change it. The refused line stays first and the
  // unreachable line goes below it.
  state->g_nUnreachableCount = 4;
  QTRY_COMPARE_WITH_TIMEOUT(ui.m_staticSendProblems->text(),
                            u"系统拒绝：%1\n端口不可达：4"_s.arg(sent), 5000);
  QVERIFY(ui.m_staticSendProblems->isVisible());

  // It takes free space in its group and fits nine-digit counts.
  const QRect place = ui.m_staticSendProblems->geometry();
  QVERIFY(ui.m_groupNetwork->geometry().contains(place));
  const QList<QWidget*> neighbours{ui.m_staticSentCount, ui.m_staticSentLabel, ui.m_btnUdpSend,
                                   ui.m_btnCancel};
  for (QWidget* other : neighbours) {
    // The message names the control that is in the way.
    QVERIFY2(!place.intersects(other->geometry()), qPrintable(other->objectName()));
  }
  const QString widest = u"系统拒绝：999999999\n端口不可达：999999999"_s;
  // Measured in a rectangle far larger than the text, so the result is the size the text wants and
  // not the size the label has.
  const QRect needed = ui.m_staticSendProblems->fontMetrics().boundingRect(
      QRect(QPoint(), QSize(10000, 10000)), Qt::AlignLeft | Qt::AlignTop, widest);
  QVERIFY2(needed.width() <= place.width() && needed.height() <= place.height(),
           qPrintable(u"%1x%2"_s.arg(needed.width()).arg(needed.height())));
  // No events are handled between here and the grab, so a tick cannot put the real counts back
  // before the picture is taken.
  ui.m_staticSendProblems->setText(widest);
  // Keeps the pictures of a high-density run apart from those of a normal one, which would
  // otherwise overwrite each other.
  const QString suffix = dlg->devicePixelRatio() > 1.0 ? u"@2x"_s : QString();
  QVERIFY(dlg->grab().save(QStringLiteral(TRELVIK_RENDER_DIR "/trelvik-dialog-refused") + suffix +
                           u".png"_s));
}

void MainDialogTest::problemLinesFit_data() {
  QTest::addColumn<QStringList>("families");  // empty: the dialog's own font
  QTest::newRow("dialog font") << QStringList();
  // A desktop's Latin font first: its dialog units are smaller than the lines the Chinese
  // fallback draws.
  QTest::newRow("Latin font, Chinese by fallback")
      << QStringList{u"DejaVu Sans"_s, u"Noto Sans CJK SC"_s};
}

// Both lines at their widest show whole, between the count and the buttons.
void MainDialogTest::problemLinesFit() {
  QFETCH(QStringList, families);
  CaseRunState state;
  auto dlg = OpenDialog(*state);
  QVERIFY(dlg);
  const Controls ui(*dlg);
  if (!families.isEmpty()) {
    for (const QString& family : families) {
      // Without this check Qt would quietly take another font in place of a missing one, and the
      // case would measure the wrong thing.
      if (!QFontDatabase::hasFamily(family)) QSKIP(qPrintable(family + u" is not installed"_s));
    }
    QFont font = dlg->font();
    // The order matters: a character is drawn from the first family that has it, so Latin text and
    // digits come from the first and the Chinese from the second.
    font.setFamilies(families);
    // The font change is handled inside this call, so the new layout can be checked right after
    // it.
    dlg->setFont(font);
    // Laid out anew by the font's dialog units, as if it had opened with it.
    QCOMPARE(dlg->DialogBaseUnits().y, trelvik::app::BaseUnitsOf(font).y);
    QCOMPARE(ui.m_btnCancel->geometry(),
             trelvik::app::TemplateRect({TRELVIK_RECT_CANCEL}, dlg->DialogBaseUnits()));
  }
  const QString widest = u"系统拒绝：999999999\n端口不可达：999999999"_s;
  ui.m_staticSendProblems->setText(widest);
  const QRect place = ui.m_staticSendProblems->geometry();
  const QRect needed = ui.m_staticSendProblems->fontMetrics().boundingRect(
      QRect(QPoint(), QSize(10000, 10000)), Qt::AlignLeft | Qt::AlignTop, widest);
  // On failure the message gives both sizes, needed and available, which shows how far the layout
  // is off.
  QVERIFY2(needed.width() <= place.width() && needed.height() <= place.height(),
           qPrintable(u"%1x%2 in %3x%4"_s.arg(needed.width())
                          .arg(needed.height())
                          .arg(place.width())
                          .arg(place.height())));
  for (QLabel* above : {ui.m_staticSentCount, ui.m_staticSentLabel}) {
    // bottom() is the last pixel row inside a rectangle, not the one after it. A label at 10 with
    // height 20 ends at 29, so the problem lines may start at 30.
    QVERIFY2(above->geometry().bottom() < place.top(), qPrintable(above->objectName()));
  }
  for (QPushButton* below : {ui.m_btnUdpSend, ui.m_btnCancel}) {
    QVERIFY2(place.bottom() < below->geometry().top(), qPrintable(below->objectName()));
  }
  // The texts stay what they were when the font changed.
  QCOMPARE(ui.m_staticStatus->text(), u"send:!"_s);
}

// Enter presses the focused "取消" at opening, so it shows the focus mark as it does when the
// keyboard has taken the focus there (Tab, then Shift+Tab), and unlike when it has no focus.
void MainDialogTest::focusMarkOnCancelAtOpening() {
  CaseRunState state;
  auto dlg = OpenDialog(*state);
  QVERIFY(dlg);
  const Controls ui(*dlg);
  QCOMPARE(QApplication::focusWidget(), ui.m_btnCancel);
  // Taken before any key is sent, because a Tab press switches Qt to showing keyboard focus in the
  // window, and the opening look would be lost.
  const QImage opening = ui.m_btnCancel->grab().toImage();

  QTest::keyClick(ui.m_btnCancel, Qt::Key_Tab);
  QCOMPARE(QApplication::focusWidget(), ui.m_btnUdpSend);
  const QImage unfocused = ui.m_btnCancel->grab().toImage();
  QTest::keyClick(ui.m_btnUdpSend, Qt::Key_Backtab, Qt::ShiftModifier);
  QCOMPARE(QApplication::focusWidget(), ui.m_btnCancel);
  const QImage keyboard = ui.m_btnCancel->grab().toImage();

  // Shows that the style draws a mark at all. Without it the next comparison would also hold if no
  // picture had one.
  QVERIFY(keyboard != unfocused);
  QCOMPARE(opening, keyboard);
}

void MainDialogTest::cancelSequence_data() {
  QTest::addColumn<QString>("how");
  QTest::newRow("取消 clicked") << u"click"_s;
  QTest::newRow("Esc in the JSON edit") << u"esc"_s;
  QTest::newRow("close box") << u"close"_s;
  QTest::newRow("Enter on 取消") << u"enter"_s;
  QTest::newRow("menu close") << u"menu"_s;
}

void MainDialogTest::cancelSequence() {
  QFETCH(QString, how);
  CaseRunState state;
  // Read before opening. The dialog adds one startup and cancelling takes it off, so the last
  // check expects this same number.
  const int startups = trelvik::platform::SocketsStartupCount();
  auto dlg = OpenDialog(*state);
  QVERIFY(dlg);
  const Controls ui(*dlg);
  // Set up before the dialog is closed, as a spy counts only what comes after it. The count must
  // be exactly 1, so a way of closing that rejects twice fails too.
  QSignalSpy rejected(dlg.get(), &QDialog::rejected);

  if (how == u"click"_s) {
    QTest::mouseClick(ui.m_btnCancel, Qt::LeftButton);
  } else if (how == u"esc"_s) {
    ui.m_editJson->setFocus();
    QTest::keyClick(ui.m_editJson, Qt::Key_Escape);
  } else if (how == u"close"_s) {
    dlg->close();
  } else if (how == u"enter"_s) {
    QCOMPARE(QApplication::focusWidget(), ui.m_btnCancel);
    QTest::keyClick(ui.m_btnCancel, Qt::Key_Return);
  } else {
    // The case makes the menu and owns it, and triggers the entry without showing the menu.
    std::unique_ptr<QMenu> menu(dlg->CreateSystemMenu(dlg.get()));
    const auto actions = menu->actions();
    // Found by its command number and not by its text, so a translation does not matter.
    const auto close = std::find_if(actions.begin(), actions.end(), [](QAction* a) {
      return a->data().toUInt() == CTrelvikDlg::kCommandClose;
    });
    QVERIFY(close != actions.end());
    (*close)->trigger();
  }

  // Every way of closing must end the same: workers told to stop, window hidden, one rejection,
  // and the socket startup given back.
  QCOMPARE(state->g_nStopFlag.load(), 1);
  QVERIFY(!dlg->isVisible());
  QCOMPARE(rejected.count(), 1);
  QCOMPARE(dlg->result(), int(QDialog::Rejected));
  QCOMPARE(trelvik::platform::SocketsStartupCount(), startups);
}

// Enter closes the dialog from controls that have no use for it. The JSON edit takes it as a line
// break, and UDP Send is pressed by it.
void MainDialogTest::enterKey_data() {
  QTest::addColumn<QString>("focus");
  QTest::addColumn<bool>("ctrl");
  QTest::addColumn<bool>("closes");

  QTest::newRow("port edit") << u"m_editPort"_s << false << true;
  QTest::newRow("Gzip box") << u"m_chkGzip"_s << false << true;
  QTest::newRow("address field") << u"field0"_s << false << true;
  QTest::newRow("JSON edit") << u"m_editJson"_s << false << false;
  QTest::newRow("JSON edit, Ctrl") << u"m_editJson"_s << true << false;
  QTest::newRow("UDP Send") << u"m_btnUdpSend"_s << false << false;
}

void MainDialogTest::enterKey() {
  QFETCH(QString, focus);
  QFETCH(bool, ctrl);
  QFETCH(bool, closes);
  CaseRunState state;
  LoopbackReceiver receiver;
  QVERIFY(receiver.port() != 0);
  auto dlg = OpenDialog(*state);
  QVERIFY(dlg);
  const Controls ui(*dlg);
  ui.m_editPort->setText(QString::number(receiver.port()));
  // Read after opening, unlike in cancelSequence: closing by Enter must leave the dialog's socket
  // startup in place.
  const int startups = trelvik::platform::SocketsStartupCount();
  auto* target = dlg->findChild<QWidget*>(focus);
  QVERIFY(target);
  target->setFocus();
  // Puts the caret at the end, so the line break from Enter comes after the closing brace, where
  // the check below expects it.
  ui.m_editJson->moveCursor(QTextCursor::End);

  QTest::keyClick(target, Qt::Key_Return, ctrl ? Qt::ControlModifier : Qt::NoModifier);

  QCOMPARE(dlg->isVisible(), !closes);
  // Enter never runs the Cancel steps.
  QCOMPARE(state->g_nStopFlag.load(), 0);
  QCOMPARE(trelvik::platform::SocketsStartupCount(), startups);
  // Closing by Enter gives Accepted, while the ways in cancelSequence give Rejected.
  if (closes) QCOMPARE(dlg->result(), int(QDialog::Accepted));
  // Ctrl+Enter is expected to add the same single line break as Enter alone.
  if (target == ui.m_editJson) QCOMPARE(ui.m_editJson->toPlainText(), kDefaultJson + u"\n"_s);
  if (target == ui.m_btnUdpSend) {
    QCOMPARE(ui.m_staticStatus->text(), u"发送：成功！"_s);
    QVERIFY(receiver.Receive().has_value());
  }
}

void MainDialogTest::tabOrder() {
  CaseRunState state;
  auto dlg = OpenDialog(*state);
  QVERIFY(dlg);
  const Controls ui(*dlg);
  // Sends each Tab to whichever control has the focus and notes where it went. The walk starts on
  // 取消, which has the focus at opening, and both lists end with it, so each covers one full round.
  const auto walk = [&dlg](int steps) {
    QList<QWidget*> visited;
    for (int i = 0; i < steps; ++i) {
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
      visited << QApplication::focusWidget();
    }
    return visited;
  };
  // The address control appears once, by its first field, since Tab leaves it from there. The two
  // batch edits are disabled and therefore passed over.
  const QList<QWidget*> idle{ui.m_btnUdpSend, ui.m_editJson, ui.m_ipTarget->Field(0),
                             ui.m_editPort,   ui.m_chkGzip,  ui.m_chkSaveFile,
                             ui.m_chkBatch,   ui.m_btnCancel};
  QCOMPARE(walk(int(idle.size())), idle);

  QTest::mouseClick(ui.m_chkBatch, Qt::LeftButton);
  // The click on the batch box took the focus, so it is put back to start the second round from
  // the same place.
  ui.m_btnCancel->setFocus();
  const QList<QWidget*> batch{
      ui.m_btnUdpSend,  ui.m_editJson, ui.m_ipTarget->Field(0), ui.m_editPort,     ui.m_chkGzip,
      ui.m_chkSaveFile, ui.m_chkBatch, ui.m_editThreadCount,    ui.m_editInterval, ui.m_btnCancel};
  QCOMPARE(walk(int(batch.size())), batch);
}

void MainDialogTest::portEditTakesTypedDigitsOnly() {
  CaseRunState state;
  auto dlg = OpenDialog(*state);
  QVERIFY(dlg);
  const Controls ui(*dlg);
  ui.m_editPort->clear();
  ui.m_editPort->setFocus();
  for (const QChar c : u"12ab -3４"_s) {
    // The event carries the character as text with no key code, so the full-width ４, which has no
    // key of its own, reaches the edit as well.
    QTest::sendKeyEvent(QTest::Click, ui.m_editPort, Qt::Key_unknown, QString(c), Qt::NoModifier);
  }
  // Letters, the space and the hyphen are dropped. The full-width ４ counts as a digit and stays as
  // typed, without turning into an ASCII 4.
  QCOMPARE(ui.m_editPort->text(), u"123４"_s);

  // Pasting is not typing: the text goes in as it is, and the send reads its leading number.
  QApplication::clipboard()->setText(u"x"_s);
  ui.m_editPort->paste();
  QCOMPARE(ui.m_editPort->text(), u"123４x"_s);
}

void MainDialogTest::aboutBox() {
  CaseRunState state;
  auto dlg = OpenDialog(*state);
  QVERIFY(dlg);
  const Controls ui(*dlg);
  std::unique_ptr<QMenu> menu(dlg->CreateSystemMenu(dlg.get()));
  const auto actions = menu->actions();
  // Guards the next line, which looks at the entry before the last.
  QVERIFY(actions.size() >= 2);
  QVERIFY(actions[actions.size() - 2]->isSeparator());
  QCOMPARE(actions.last()->text(), u"关于 Trelvik(&A)..."_s);
  QCOMPARE(actions.last()->data().toUInt(), 0x0010u);

  // The callback only gathers values, and they are compared after the dialog has closed. A failed
  // QCOMPARE returns from the function it stands in, which inside the callback would leave the
  // modal dialog open.
  struct Seen {
    QString caption, text, button;
    bool buttonIsDefault = false;
    bool tickedMeanwhile = false;
  } seen;
  ui.m_staticSentCount->setText(u"-"_s);
  // Capturing by reference works because trigger() below returns only after the About box has
  // closed, while both objects still exist.
  OnNextModal([&seen, &ui](QWidget* modal) {
    auto* about = qobject_cast<CAboutDlg*>(modal);
    // Another modal dialog is closed so that trigger() can return. The gathered values then stay
    // empty, and the compares below fail.
    if (about == nullptr) return modal->close();
    seen.caption = about->windowTitle();
    auto* ok = Find<QPushButton>(about, "m_btnOk");
    seen.text = Find<QLabel>(about, "m_staticVersion")->text();
    seen.button = ok->text();
    seen.buttonIsDefault = ok->isDefault();
    // Waits up to 100 times 50 ms, or 5 seconds, for a tick to replace the "-": the main dialog's
    // counter must go on while the About box is open.
    for (int i = 0; i < 100 && ui.m_staticSentCount->text() == u"-"_s; ++i) QTest::qWait(50);
    seen.tickedMeanwhile = ui.m_staticSentCount->text() == u"0:次"_s;
    // Taken before the click on 确定, which closes the box.
    about->grab().save(QStringLiteral(TRELVIK_RENDER_DIR "/trelvik-about.png"));
    QTest::mouseClick(ok, Qt::LeftButton);
    return true;
  });
  actions.last()->trigger();
  QCOMPARE(seen.caption, u"关于 Trelvik"_s);
  QCOMPARE(seen.text, u"Trelvik，1.0 版"_s);
  QCOMPARE(seen.button, u"确定"_s);
  QVERIFY(seen.buttonIsDefault);
  QVERIFY(seen.tickedMeanwhile);

  // Every value 0x0010..0x001F opens it; Esc closes it, and the main dialog stays.
  bool shown = false;
  // Set up again, because each call serves one modal dialog only. If none comes up, shown stays
  // false.
  OnNextModal([&shown](QWidget* modal) {
    shown = qobject_cast<CAboutDlg*>(modal) != nullptr;
    QTest::keyClick(modal, Qt::Key_Escape);
    return true;
  });
  dlg->OnSysCommand(0x001F, 0);
  QVERIFY(shown);
  QVERIFY(dlg->isVisible());
}

void MainDialogTest::keyboardOpensMenus_data() {
  QTest::addColumn<QString>("focus");
  QTest::addColumn<bool>("shiftF10");    // else the Menu key
  QTest::addColumn<bool>("windowMenu");  // else the edit's own menu, in the dialog's language

  QTest::newRow("Shift+F10 on 取消") << u"m_btnCancel"_s << true << true;
  QTest::newRow("Menu key on 取消") << u"m_btnCancel"_s << false << true;
  QTest::newRow("Menu key on the batch box") << u"m_chkBatch"_s << false << true;
  // An address field is expected to show the window's menu, unlike the JSON and port edits, which
  // show their own.
  QTest::newRow("Shift+F10 in the address") << u"field1"_s << true << true;
  QTest::newRow("Menu key in the JSON edit") << u"m_editJson"_s << false << false;
  QTest::newRow("Shift+F10 in the port edit") << u"m_editPort"_s << true << false;
}

void MainDialogTest::keyboardOpensMenus() {
  QFETCH(QString, focus);
  QFETCH(bool, shiftF10);
  QFETCH(bool, windowMenu);
  CaseRunState state;
  auto dlg = OpenDialog(*state);
  QVERIFY(dlg);
  const Controls ui(*dlg);
  auto* target = dlg->findChild<QWidget*>(focus);
  QVERIFY(target);
  target->setFocus();
  QCOMPARE(QApplication::focusWidget(), target);

  // Through the window, as the keyboard's events come.
  if (shiftF10) {
    QTest::keyClick(dlg->windowHandle(), Qt::Key_F10, Qt::ShiftModifier);
  } else {
    QTest::keyClick(dlg->windowHandle(), Qt::Key_Menu);
  }
  QMenu* menu = nullptr;
  // The menu may come up a little later, so this looks repeatedly, and the assignment keeps the
  // menu found for the lines below.
  QTRY_VERIFY((menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) != nullptr);
  QStringList texts;
  // An entry's text can carry its shortcut after a tab. "粘贴(&P)\tCtrl+V" is cut to "粘贴(&P)", so
  // the comparison does not depend on shortcuts.
  for (const QAction* action : menu->actions()) texts << action->text().section(u'\t', 0, 0);
  // Closed only after the texts are copied, as the menu may be deleted when it closes. Left open
  // it would hold the keyboard.
  menu->close();
  if (windowMenu) {
    QCOMPARE(texts.last(), u"关于 Trelvik(&A)..."_s);
  } else {
    QVERIFY2(texts.contains(u"粘贴(&P)"_s), qPrintable(texts.join(u'|')));
    // Looks for the English entry too, since finding the Chinese one alone would not rule out a
    // mixed menu.
    QVERIFY2(!texts.contains(u"&Paste"_s), qPrintable(texts.join(u'|')));
  }
}

void MainDialogTest::layoutAndRendering() {
  CaseRunState state;
  auto dlg = OpenDialog(*state);
  QVERIFY(dlg);
  const Controls ui(*dlg);
  // Every text's glyphs come from the dialog's font or its fallbacks, never as boxes.
  for (const QString& text :
       {u"取消"_s, u"Json数据:"_s, u"网络配置:"_s, u"批量发送"_s, u"线程个数："_s, u"间隔毫秒："_s,
        u"当前发送："_s, u"发送：成功！"_s, u"发送：异常！"_s, u"次"_s}) {
    const QFontMetrics metrics(dlg->font());
    for (const QChar c : text) QVERIFY2(metrics.inFont(c), qPrintable(text));
  }
  // Only direct children, because a geometry is relative to the widget's own parent and deeper
  // ones could not be compared with the dialog's rectangle.
  for (QWidget* child : dlg->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    QVERIFY2(dlg->rect().contains(child->geometry()), qPrintable(child->objectName()));
  }
  // The count display sits right of its label, the status line under the options.
  QVERIFY(ui.m_staticSentLabel->geometry().right() < ui.m_staticSentCount->geometry().left());
  QVERIFY(ui.m_chkGzip->geometry().bottom() < ui.m_staticStatus->geometry().bottom());

  const QImage image = dlg->grab().toImage();
  QVERIFY(!image.isNull());
  // The picture is in device pixels: at a ratio of 2, a dialog of 400 by 300 gives an image of 800
  // by 600.
  QCOMPARE(image.size(), dlg->size() * dlg->devicePixelRatio());
  const QString suffix = dlg->devicePixelRatio() > 1.0 ? u"@2x"_s : QString();
  QVERIFY(image.save(QStringLiteral(TRELVIK_RENDER_DIR "/trelvik-dialog") + suffix + u".png"_s));

  // Each group's frame line runs through the middle of its title, as in the template: its
  // left edge is drawn at the title's mid-height and not above the title.
  const QColor background = image.pixelColor(QPoint(1, 1) * dlg->devicePixelRatio());
  for (QGroupBox* group : {ui.m_groupJson, ui.m_groupNetwork}) {
    // Takes a point relative to the group's top left corner and scales it to device pixels, so the
    // checks below hold at any ratio.
    const auto at = [&](int x, int y) {
      return image.pixelColor((group->geometry().topLeft() + QPoint(x, y)) *
                              dlg->devicePixelRatio());
    };
    // With a font 16 pixels high this is row 8, where the frame's left edge must already be drawn,
    // while row 0 must still show the background.
    const int titleMiddle = group->fontMetrics().height() / 2;
    QVERIFY2(at(0, titleMiddle) != background, qPrintable(group->objectName()));
    QVERIFY2(at(0, 0) == background, qPrintable(group->objectName()));
  }

  // The longest texts the status line and the count display take, for a reviewer's eye.
  QTest::mouseClick(ui.m_chkBatch, Qt::LeftButton);
  ui.m_staticStatus->setText(u"发送：异常！"_s);
  // The number is 2 to the power of 64 minus 1, the largest an unsigned 64-bit counter can hold.
  ui.m_staticSentCount->setText(u"18446744073709551615:次"_s);
  QVERIFY(dlg->grab().save(QStringLiteral(TRELVIK_RENDER_DIR "/trelvik-dialog-busy") + suffix +
                           u".png"_s));
}

// The application object the window program uses, so its translations are in place.
int main(int argc, char** argv) {
  trelvik::app::CTrelvikApp app(argc, argv);
  // Fixes fonts at 96 dots per inch before any dialog opens, so sizes and pictures do not depend
  // on the screen's own setting.
  app.setAttribute(Qt::AA_Use96Dpi, true);
  MainDialogTest test;
  // Returns the number of failed cases, so the program ends with 0 only when none failed.
  return QTest::qExec(&test, argc, argv);
}
#include "main_dialog_test.moc"
