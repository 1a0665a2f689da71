// The IPv4 address control, typed into on the offscreen platform.
#include "app/qt/ipv4_address_edit.h"

#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QLineEdit>
#include <QTest>

#include "app/qt/qt_text.h"
#include "tests/app/window_rows.h"

using namespace Qt::StringLiterals;
using trelvik::app::Ipv4AddressEdit;
using trelvik::app::ToQString;
using trelvik::testing::AddressPasteRow;
using trelvik::testing::AddressPasteRows;
using trelvik::testing::AddressTypingRow;
using trelvik::testing::AddressTypingRows;
using trelvik::testing::kBackTab;
using trelvik::testing::kTab;

namespace {

// Keys go where the focus is, as typing does.
QWidget* Focus() {
  // Looked up anew for each key, because a typed character can move the focus to the next field.
  // It is null while no window of the program is active, so a case shows its form first.
  return QApplication::focusWidget();
}
// The characters kTab and kBackTab inside keys become real Tab and Shift+Tab presses, so one
// string can describe typing that leaves the control and comes back.
void Type(const QString& keys) {
  for (const QChar c : keys) {
    if (c == kTab) {
      QTest::keyClick(Focus(), Qt::Key_Tab);
    } else if (c == kBackTab) {
      // Qt reports Shift+Tab as the key Backtab with Shift still held, so both are sent.
      QTest::keyClick(Focus(), Qt::Key_Backtab, Qt::ShiftModifier);
    } else {
      QTest::keyClicks(Focus(), QString(c));
    }
  }
}

// The control between two edits, in a shown and active window.
struct Form {
  // Declared first because the three controls take it as their parent, and the window deletes
  // them. Their order of creation is also their tab order: before, address, after.
  QDialog window;
  QLineEdit* before = new QLineEdit(&window);
  Ipv4AddressEdit* address = new Ipv4AddressEdit(&window);
  QLineEdit* after = new QLineEdit(&window);

  Form() {
    before->setGeometry(0, 0, 80, 24);
    address->setGeometry(0, 30, 160, 24);
    after->setGeometry(0, 60, 80, 24);
    window.resize(200, 100);
  }
  bool Show() {
    window.show();
    window.activateWindow();
    // The focus widget is only known in an active window, so callers stop on false before they
    // send a key.
    return QTest::qWaitForWindowActive(&window);
  }
};

}  // namespace

// Qt Test runs each private slot as a case, and a slot ending in _data fills the table for the
// slot it is named after. Q_OBJECT in a .cpp file needs the .moc include at the end.
class Ipv4AddressEditTest : public QObject {
  Q_OBJECT

 private slots:
  void typing_data();
  void typing();
  void paste_data();
  void paste();
  void backspaceCrossesFields();
  void setAndGet();
  void tabLeavesFromAnyField();
};

void Ipv4AddressEditTest::typing_data() {
  QTest::addColumn<bool>("fromDefault");  // starts at 127.0.0.1, else blank
  QTest::addColumn<QString>("keys");      // typed after Tab into the control
  QTest::addColumn<quint32>("address");
  QTest::addColumn<int>("filled");
  for (const AddressTypingRow& row : AddressTypingRows()) {
    // The braces give each value exactly the column's type, which the stream into a row requires.
    QTest::newRow(row.name) << row.fromDefault << ToQString(row.keys) << quint32{row.address}
                            << row.filled;
  }
}

void Ipv4AddressEditTest::typing() {
  QFETCH(bool, fromDefault);
  QFETCH(QString, keys);
  QFETCH(quint32, address);
  QFETCH(int, filled);
  Form form;
  // The first field is the highest byte: 0x7F, 00, 00, 01 reads 127.0.0.1.
  if (fromDefault) form.address->SetAddress(0x7F000001);
  QVERIFY(form.Show());
  form.before->setFocus();
  QTest::keyClick(Focus(), Qt::Key_Tab);
  QCOMPARE(QApplication::focusWidget(), form.address->Field(0));
  // Coming in by Tab selects the whole field, so the first digit typed replaces "127" instead of
  // adding to it. In a blank control both sides are empty.
  QCOMPARE(form.address->Field(0)->selectedText(), form.address->Field(0)->text());

  Type(keys);
  QCOMPARE(form.address->Address(), address);
  QCOMPARE(form.address->FilledFieldCount(), filled);
}

void Ipv4AddressEditTest::paste_data() {
  QTest::addColumn<int>("field");  // where the caret is, all of its text selected
  QTest::addColumn<QString>("clipboard");
  QTest::addColumn<quint32>("address");
  for (const AddressPasteRow& row : AddressPasteRows()) {
    QTest::newRow(row.name) << row.field << ToQString(row.clipboard) << quint32{row.address};
  }
}

void Ipv4AddressEditTest::paste() {
  QFETCH(int, field);
  QFETCH(QString, clipboard);
  QFETCH(quint32, address);
  Form form;
  form.address->SetAddress(0x7F000001);
  QVERIFY(form.Show());
  QLineEdit* target = form.address->Field(field);
  target->setFocus();
  target->selectAll();
  QApplication::clipboard()->setText(clipboard);

  QTest::keyClick(target, Qt::Key_V, Qt::ControlModifier);
  QCOMPARE(form.address->Address(), address);
  QCOMPARE(form.address->FilledFieldCount(), 4);
  // Shift+Insert is the same paste.
  form.address->SetAddress(0x7F000001);
  // The first paste may have moved the focus, and the address was set anew, so the focus and the
  // selection are made again. The clipboard still holds the row's text.
  target->setFocus();
  target->selectAll();
  QTest::keyClick(target, Qt::Key_Insert, Qt::ShiftModifier);
  QCOMPARE(form.address->Address(), address);
}

void Ipv4AddressEditTest::backspaceCrossesFields() {
  Form form;
  QVERIFY(form.Show());
  form.address->setFocus();
  // The dot moves on, so "12" stays in field 0 and "3" lands in field 1.
  Type(u"12.3"_s);
  QCOMPARE(QApplication::focusWidget(), form.address->Field(1));
  QTest::keyClick(Focus(), Qt::Key_Backspace);
  QTest::keyClick(Focus(), Qt::Key_Backspace);  // from field 2 into field 1: removes the "2"
  QCOMPARE(QApplication::focusWidget(), form.address->Field(0));
  QCOMPARE(form.address->Field(0)->text(), u"1"_s);
  // The "1" left in field 0 is the top byte, and the three blank fields count as zero.
  QCOMPARE(form.address->Address(), 0x01000000u);
}

void Ipv4AddressEditTest::setAndGet() {
  Ipv4AddressEdit edit;
  edit.SetAddress(0x7F000001);
  QCOMPARE(edit.Field(0)->text(), u"127"_s);
  QCOMPARE(edit.Field(1)->text(), u"0"_s);
  QCOMPARE(edit.Field(3)->text(), u"1"_s);
  QCOMPARE(edit.Address(), 0x7F000001u);
  edit.SetAddress(0xFFFFFFFF);
  QCOMPARE(edit.Address(), 0xFFFFFFFFu);
  edit.Clear();
  // A blank control also reads as 0, so the filled count is what tells that nothing is entered.
  QCOMPARE(edit.Address(), 0u);
  QCOMPARE(edit.FilledFieldCount(), 0);
}

void Ipv4AddressEditTest::tabLeavesFromAnyField() {
  Form form;
  QVERIFY(form.Show());
  form.before->setFocus();
  QTest::keyClick(Focus(), Qt::Key_Tab);
  QCOMPARE(QApplication::focusWidget(), form.address->Field(0));

  Type(u"1.2."_s);
  QCOMPARE(QApplication::focusWidget(), form.address->Field(2));
  // Field 2 has the focus here, and Tab must go to the edit after the control, not to field 3.
  // Below, Shift+Tab from the same field must skip fields 1 and 0.
  QTest::keyClick(Focus(), Qt::Key_Tab);
  QCOMPARE(QApplication::focusWidget(), form.after);

  form.address->Field(2)->setFocus();
  QTest::keyClick(Focus(), Qt::Key_Backtab, Qt::ShiftModifier);
  QCOMPARE(QApplication::focusWidget(), form.before);
}

QTEST_MAIN(Ipv4AddressEditTest)
#include "ipv4_address_edit_test.moc"
