/*
 * Joins four frameless line edits into one address control with a shared frame and painted dots.
 * Key presses and mouse releases in a field reach eventFilter first, which handles whole-address
 * pastes and moves between fields. What it lets through goes to the field itself, and a resulting
 * user edit arrives in OnFieldEdited to be clamped and perhaps moved on. The order of fields_ is
 * the order of the bytes, the first being the most significant.
 */
#include "app/qt/ipv4_address_edit.h"

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QRegularExpressionValidator>
#include <QStyleOptionFrame>
#include <algorithm>

#include "app/address_typing.h"
#include "app/qt/qt_text.h"

namespace trelvik::app {

using namespace Qt::StringLiterals;

namespace {

constexpr int kFieldCount = kAddressFieldCount;
constexpr int kFieldMax = kAddressFieldMax;

int FieldValue(const QLineEdit* field) {
  const QString text = field->text();
  if (text.isEmpty()) return 0;
  // Text set by code does not pass through OnFieldEdited, so a field may hold 999; it reads as
  // 255.
  return std::min(text.toInt(), kFieldMax);
}

}  // namespace

Ipv4AddressEdit::Ipv4AddressEdit(QWidget* parent) : QWidget(parent) {
  setFocusPolicy(Qt::StrongFocus);
  setAttribute(Qt::WA_InputMethodEnabled, false);
  // One validator serves all the fields. It accepts empty text, which lets a field be blanked.
  auto* validator = new QRegularExpressionValidator(QRegularExpression(u"[0-9]{0,3}"_s), this);
  for (int i = 0; i < kFieldCount; ++i) {
    auto* field = new QLineEdit(this);
    field->setObjectName(u"field%1"_s.arg(i));
    field->setFrame(false);
    field->setAlignment(Qt::AlignCenter);
    field->setMaxLength(3);
    field->setValidator(validator);
    field->setTextMargins(0, 0, 0, 0);
    field->setContextMenuPolicy(Qt::NoContextMenu);
    // Tab enters at the first field and leaves from any field.
    field->setFocusPolicy(i == 0 ? Qt::StrongFocus : Qt::ClickFocus);
    // Keys go to the focused field rather than to this widget, so each field needs the filter.
    field->installEventFilter(this);
    // textEdited reports user edits but not setText or clear, so SetAddress, Clear and the
    // clamping itself neither re-enter OnFieldEdited nor move the focus.
    connect(field, &QLineEdit::textEdited, this, [this, i] { OnFieldEdited(i); });
    fields_[static_cast<std::size_t>(i)] = field;
  }
  setFocusProxy(fields_[0]);
  LayOutFields();
}

std::uint32_t Ipv4AddressEdit::Address() const {
  std::uint32_t packed = 0;
  for (const QLineEdit* field : fields_) {
    // A blank field still shifts in a zero byte: 10, blank, blank, 1 gives 0x0A000001.
    packed = (packed << 8) | static_cast<std::uint32_t>(FieldValue(field));
  }
  return packed;
}

void Ipv4AddressEdit::SetAddress(std::uint32_t packed) {
  for (int i = 0; i < kFieldCount; ++i) {
    // The shifts run 24, 16, 8, 0 from the first field to the last.
    const auto value = (packed >> (8 * (kFieldCount - 1 - i))) & 0xFFu;
    fields_[static_cast<std::size_t>(i)]->setText(QString::number(value));
  }
}

int Ipv4AddressEdit::FilledFieldCount() const {
  return static_cast<int>(
      std::count_if(fields_.begin(), fields_.end(), [](auto* f) { return !f->text().isEmpty(); }));
}

void Ipv4AddressEdit::Clear() {
  for (QLineEdit* field : fields_) field->clear();
}

// Returns -1 for anything but a field, including no focus widget at all; callers use that as their
// test.
int Ipv4AddressEdit::IndexOf(const QObject* field) const {
  for (int i = 0; i < kFieldCount; ++i) {
    if (fields_[static_cast<std::size_t>(i)] == field) return i;
  }
  return -1;
}

void Ipv4AddressEdit::MoveTo(int index) {
  QLineEdit* field = fields_[static_cast<std::size_t>(index)];
  field->setFocus(Qt::OtherFocusReason);
  field->selectAll();
}

void Ipv4AddressEdit::OnFieldEdited(int index) {
  QLineEdit* field = fields_[static_cast<std::size_t>(index)];
  // Clamping must precede the move test. Typing 300 leaves 255 with the caret at its end, so the
  // focus moves on; a 9 typed inside "12" gives 192 with the caret at 2 and stays.
  if (const auto clamped = ClampedField(ToU16(field->text()))) field->setText(ToQString(*clamped));
  if (DigitMovesOn(index, static_cast<int>(field->text().size()), field->cursorPosition())) {
    MoveTo(index + 1);
  }
}

// SetAddress moves no focus, so the caret is put after the last digit here, with nothing selected.
// A rejected text changes nothing, leaving the caller to let the field paste it.
bool Ipv4AddressEdit::PasteAddress(const QString& text) {
  const auto address = DottedAddress(ToU16(text));
  if (!address) return false;
  SetAddress(*address);
  QLineEdit* last = fields_[kFieldCount - 1];
  last->setFocus(Qt::OtherFocusReason);
  last->end(false);
  return true;
}

bool Ipv4AddressEdit::eventFilter(QObject* watched, QEvent* event) {
  const int index = IndexOf(watched);
  if (index < 0) return QWidget::eventFilter(watched, event);
  // A line edit pastes the X selection when the middle button is released, so a whole address is
  // caught at that point. Returning true keeps the field from pasting it again.
  if (event->type() == QEvent::MouseButtonRelease &&
      static_cast<QMouseEvent*>(event)->button() == Qt::MiddleButton &&
      PasteAddress(QApplication::clipboard()->text(QClipboard::Selection))) {
    return true;
  }
  if (event->type() != QEvent::KeyPress) return QWidget::eventFilter(watched, event);
  auto* key = static_cast<QKeyEvent*>(event);
  QLineEdit* field = fields_[static_cast<std::size_t>(index)];
  const bool noSelection = !field->hasSelectedText();
  if (key->matches(QKeySequence::Paste) && PasteAddress(QApplication::clipboard()->text())) {
    return true;
  }
  switch (key->key()) {
    case Qt::Key_Period:
    case Qt::Key_Space:
      if (SeparatorMovesOn(index, !noSelection, field->cursorPosition())) MoveTo(index + 1);
      // Consumed even when the focus stays, so neither character reaches the field.
      return true;
    case Qt::Key_Backspace:
      // At the start of a field Backspace deletes the previous field's last digit: with 10 before
      // the caret's field, 1 remains. Selected text is left to the field's own handling.
      if (noSelection && field->cursorPosition() == 0 && index > 0) {
        QLineEdit* previous = fields_[static_cast<std::size_t>(index - 1)];
        previous->setFocus(Qt::OtherFocusReason);
        previous->end(false);
        previous->backspace();
        return true;
      }
      break;
    case Qt::Key_Left:
      // Unlike MoveTo this selects nothing, so repeated presses walk on through the digits.
      if (noSelection && field->cursorPosition() == 0 && index > 0) {
        fields_[static_cast<std::size_t>(index - 1)]->setFocus(Qt::OtherFocusReason);
        fields_[static_cast<std::size_t>(index - 1)]->end(false);
        return true;
      }
      break;
    case Qt::Key_Right:
      // In an empty field the caret is at both start and end, so either arrow leaves it at once.
      if (noSelection && field->cursorPosition() == field->text().size() &&
          index + 1 < kFieldCount) {
        fields_[static_cast<std::size_t>(index + 1)]->setFocus(Qt::OtherFocusReason);
        fields_[static_cast<std::size_t>(index + 1)]->home(false);
        return true;
      }
      break;
    default:
      break;
  }
  return QWidget::eventFilter(watched, event);
}

// The first field is the control's one Tab stop. Going back from a later field would otherwise
// land on it, so the focus moves there before Qt looks for the previous widget.
bool Ipv4AddressEdit::focusNextPrevChild(bool next) {
  // Shift+Tab from a later field leaves the control too, not just the first field.
  if (!next && IndexOf(QApplication::focusWidget()) > 0)
    fields_[0]->setFocus(Qt::BacktabFocusReason);
  return QWidget::focusNextPrevChild(next);
}

void Ipv4AddressEdit::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  QStyleOptionFrame panel;
  panel.initFrom(this);
  panel.lineWidth = style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &panel, this);
  panel.midLineWidth = 0;
  panel.state |= QStyle::State_Sunken;
  // hasFocus follows the focus proxy and so covers the first field; the IndexOf test adds the
  // others.
  if (hasFocus() || IndexOf(QApplication::focusWidget()) >= 0)
    panel.state |= QStyle::State_HasFocus;
  style()->drawPrimitive(QStyle::PE_PanelLineEdit, &panel, &painter, this);

  painter.setPen(
      palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::Text));
  for (int i = 0; i + 1 < kFieldCount; ++i) {
    const QRect left = fields_[static_cast<std::size_t>(i)]->geometry();
    const QRect right = fields_[static_cast<std::size_t>(i + 1)]->geometry();
    // QRect's right() is the last pixel inside, hence the ones: fields at 2 to 31 and from 38
    // leave a gap starting at 32, 6 wide.
    const QRect gap(left.right() + 1, left.top(), right.left() - left.right() - 1, left.height());
    painter.drawText(gap, Qt::AlignCenter, u"."_s);
  }
}

void Ipv4AddressEdit::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  LayOutFields();
}

// Places the fields and leaves the gaps that paintEvent later reads back from their geometry.
void Ipv4AddressEdit::LayOutFields() {
  const int frame = style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, this);
  const QRect inner = rect().adjusted(frame, frame, -frame, -frame);
  const int dot = fontMetrics().horizontalAdvance(u'.') + 2;
  // An inner width of 100 with gaps of 6 gives (100 - 18) / 4 = 20, and the 2 spare pixels stay at
  // the right. The lower bound keeps a very narrow control from getting negative widths.
  const int fieldWidth = std::max(0, (inner.width() - dot * (kFieldCount - 1)) / kFieldCount);
  int x = inner.left();
  for (QLineEdit* field : fields_) {
    field->setGeometry(x, inner.top(), fieldWidth, inner.height());
    x += fieldWidth + dot;
  }
}

}  // namespace trelvik::app
