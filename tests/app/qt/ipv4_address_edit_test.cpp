// The IPv4 address control, typed into on the offscreen platform.
#include "app/qt/ipv4_address_edit.h"

#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QLineEdit>
#include <QTest>

using namespace Qt::StringLiterals;
using trelvik::app::Ipv4AddressEdit;

namespace {

// Keys go where the focus is, as typing does.
QWidget* Focus() {
  return QApplication::focusWidget();
}
void Type(const QString& keys) {
  for (const QChar c : keys) QTest::keyClicks(Focus(), QString(c));
}

// The control between two edits, in a shown and active window.
struct Form {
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
    return QTest::qWaitForWindowActive(&window);
  }
};

}  // namespace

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

  QTest::newRow("dots move on") << false << u"192.168.1.20"_s << 0xC0A80114u << 4;
  QTest::newRow("full fields move on") << false << u"1921681020"_s << 0xC0A86600u << 4;
  QTest::newRow("over 255 becomes 255") << false << u"300.1.999.3"_s << 0xFF01FF03u << 4;
  QTest::newRow("letters are ignored") << false << u"1a2.b3"_s << 0x0C030000u << 2;
  QTest::newRow("a dot in a blank field stays") << false << u"..5"_s << 0x05000000u << 1;
  QTest::newRow("space moves on like a dot") << false << u"7 8"_s << 0x07080000u << 2;
  QTest::newRow("nothing typed") << false << QString() << 0u << 0;
  // Over the default: a "." on a selected field (entered by Tab, three digits or a ".")
  // does not move on.
  QTest::newRow("default: 192.168.1.20") << true << u"192.168.1.20"_s << 0xC0A80114u << 4;
  QTest::newRow("default: 127.100.5.20") << true << u"127.100.5.20"_s << 0x7F640514u << 4;
  QTest::newRow("default: 127.1.2.3") << true << u"127.1.2.3"_s << 0x7F010203u << 4;
  QTest::newRow("default: 255.255.255.255") << true << u"255.255.255.255"_s << 0xFFFFFFFFu << 4;
  QTest::newRow("default: 10.0.0.7") << true << u"10.0.0.7"_s << 0x0A000007u << 4;
  QTest::newRow("default: a second dot stays") << true << u"1..2"_s << 0x01020001u << 4;
  QTest::newRow("default: a dot after Tab stays") << true << u".5"_s << 0x05000001u << 4;
  QTest::newRow("default: space after a full field") << true << u"100 5"_s << 0x64050001u << 4;
}

void Ipv4AddressEditTest::typing() {
  QFETCH(bool, fromDefault);
  QFETCH(QString, keys);
  QFETCH(quint32, address);
  QFETCH(int, filled);
  Form form;
  if (fromDefault) form.address->SetAddress(0x7F000001);
  QVERIFY(form.Show());
  form.before->setFocus();
  QTest::keyClick(Focus(), Qt::Key_Tab);
  QCOMPARE(QApplication::focusWidget(), form.address->Field(0));
  QCOMPARE(form.address->Field(0)->selectedText(), form.address->Field(0)->text());

  Type(keys);
  QCOMPARE(form.address->Address(), address);
  QCOMPARE(form.address->FilledFieldCount(), filled);
}

void Ipv4AddressEditTest::paste_data() {
  QTest::addColumn<int>("field");  // where the caret is, all of its text selected
  QTest::addColumn<QString>("clipboard");
  QTest::addColumn<quint32>("address");

  QTest::newRow("whole address, first field") << 0 << u"10.20.30.40"_s << 0x0A141E28u;
  QTest::newRow("whole address, third field") << 2 << u"127.6.7.8"_s << 0x7F060708u;
  QTest::newRow("whole address, last field") << 3 << u"127.6.7.8"_s << 0x7F060708u;
  QTest::newRow("white space around it") << 1 << u" 192.168.0.1\n"_s << 0xC0A80001u;
  QTest::newRow("digits go into the field") << 1 << u"42"_s << 0x7F2A0001u;
  QTest::newRow("three parts are refused") << 0 << u"10.20.30"_s << 0x7F000001u;
  QTest::newRow("over 255 is refused") << 0 << u"10.20.30.256"_s << 0x7F000001u;
  QTest::newRow("five parts are refused") << 0 << u"1.2.3.4.5"_s << 0x7F000001u;
  QTest::newRow("a name is refused") << 0 << u"localhost"_s << 0x7F000001u;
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
  target->setFocus();
  target->selectAll();
  QTest::keyClick(target, Qt::Key_Insert, Qt::ShiftModifier);
  QCOMPARE(form.address->Address(), address);
}

void Ipv4AddressEditTest::backspaceCrossesFields() {
  Form form;
  QVERIFY(form.Show());
  form.address->setFocus();
  Type(u"12.3"_s);
  QCOMPARE(QApplication::focusWidget(), form.address->Field(1));
  QTest::keyClick(Focus(), Qt::Key_Backspace);
  QTest::keyClick(Focus(), Qt::Key_Backspace);  // from field 2 into field 1: removes the "2"
  QCOMPARE(QApplication::focusWidget(), form.address->Field(0));
  QCOMPARE(form.address->Field(0)->text(), u"1"_s);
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
  QTest::keyClick(Focus(), Qt::Key_Tab);
  QCOMPARE(QApplication::focusWidget(), form.after);

  form.address->Field(2)->setFocus();
  QTest::keyClick(Focus(), Qt::Key_Backtab, Qt::ShiftModifier);
  QCOMPARE(QApplication::focusWidget(), form.before);
}

QTEST_MAIN(Ipv4AddressEditTest)
#include "ipv4_address_edit_test.moc"
