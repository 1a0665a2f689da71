// The IPv4 address control, typed into on the offscreen platform.
#include "app/qt/ipv4_address_edit.h"

#include <QApplication>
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
  void backspaceCrossesFields();
  void setAndGet();
  void tabLeavesFromAnyField();
};

void Ipv4AddressEditTest::typing_data() {
  QTest::addColumn<QString>("keys");
  QTest::addColumn<quint32>("address");
  QTest::addColumn<int>("filled");

  QTest::newRow("dots move on") << u"192.168.1.20"_s << 0xC0A80114u << 4;
  QTest::newRow("full fields move on") << u"1921681020"_s << 0xC0A86600u << 4;
  QTest::newRow("over 255 becomes 255") << u"300.1.999.3"_s << 0xFF01FF03u << 4;
  QTest::newRow("letters are ignored") << u"1a2.b3"_s << 0x0C030000u << 2;
  QTest::newRow("a dot in a blank field stays") << u"..5"_s << 0x05000000u << 1;
  QTest::newRow("space moves on like a dot") << u"7 8"_s << 0x07080000u << 2;
  QTest::newRow("nothing typed") << QString() << 0u << 0;
}

void Ipv4AddressEditTest::typing() {
  QFETCH(QString, keys);
  QFETCH(quint32, address);
  QFETCH(int, filled);
  Form form;
  QVERIFY(form.Show());
  form.address->setFocus();
  QCOMPARE(QApplication::focusWidget(), form.address->Field(0));

  Type(keys);
  QCOMPARE(form.address->Address(), address);
  QCOMPARE(form.address->FilledFieldCount(), filled);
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
