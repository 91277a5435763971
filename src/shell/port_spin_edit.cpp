/*
 * Keeps the number only as the line edit's text: reading parses it afresh, and setting or stepping
 * replaces it. Text that does not parse counts as 0, so one step up from it gives 1. Wheel turns
 * are gathered into whole notches and go through the same stepping as the buttons.
 */
#include "port_spin_edit.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QLocale>
#include <QWheelEvent>
#include <charconv>
#include <limits>
#include <string>

namespace kestrovia {
namespace {

bool TypableChar(QChar c) {
  return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('+') || c == QLatin1Char('-') ||
         QLocale().decimalPoint() == QString(c);
}

}  // namespace

std::int32_t ReadSpinText(const QString& text) {
  QStringView rest(text);
  // from_chars takes a leading minus but no plus, so the plus is dropped here; "+-5" must not then
  // read as -5.
  const bool plus = rest.startsWith(QLatin1Char('+'));
  if (plus) rest = rest.mid(1);
  if (rest.isEmpty() || (plus && rest.startsWith(QLatin1Char('-')))) return 0;
  std::string ascii;
  ascii.reserve(static_cast<std::size_t>(rest.size()));
  for (QChar c : rest) {
    if (c.unicode() > 0x7F) return 0;
    ascii.push_back(static_cast<char>(c.unicode()));
  }
  std::int32_t value = 0;
  const char* end = ascii.data() + ascii.size();
  const auto [ptr, error] = std::from_chars(ascii.data(), end, value, 10);
  // The whole text must be used up: "12a" gives 0, and so does 2147483648, one past the range.
  return error == std::errc() && ptr == end ? value : 0;
}

PortSpinEdit::PortSpinEdit(QWidget* parent) : QAbstractSpinBox(parent) {
  setButtonSymbols(QAbstractSpinBox::UpDownArrows);
  setFocusPolicy(Qt::StrongFocus);  // the wheel does not take the focus
  SetValue(0);
}

void PortSpinEdit::SetValue(std::int32_t value) { lineEdit()->setText(QString::number(value)); }

void PortSpinEdit::stepBy(int steps) {
  // Beyond the 32-bit range the value stays at the end it reached.
  const long long next = static_cast<long long>(Value()) + steps;
  constexpr long long low = std::numeric_limits<std::int32_t>::min();
  constexpr long long high = std::numeric_limits<std::int32_t>::max();
  SetValue(static_cast<std::int32_t>(next < low ? low : (next > high ? high : next)));
}

// With every text acceptable, the base class blocks no input; ReadSpinText alone judges it.
QValidator::State PortSpinEdit::validate(QString&, int&) const { return QValidator::Acceptable; }

QAbstractSpinBox::StepEnabled PortSpinEdit::stepEnabled() const { return StepUpEnabled | StepDownEnabled; }

void PortSpinEdit::wheelEvent(QWheelEvent* event) {
  if (!hasFocus()) {
    event->ignore();
    return;
  }
  // A notch is 120 units: two turns of 80 make 160, which is one step with 40 carried over.
  // Turning back subtracts from the remainder.
  wheel_angle_ += event->angleDelta().y();
  const int notches = wheel_angle_ / QWheelEvent::DefaultDeltasPerStep;
  wheel_angle_ %= QWheelEvent::DefaultDeltasPerStep;
  if (notches != 0) stepBy(notches);
  event->accept();
}

void PortSpinEdit::keyPressEvent(QKeyEvent* event) {
  // Page keys would step by 10.
  if (event->key() == Qt::Key_PageUp || event->key() == Qt::Key_PageDown) {
    event->ignore();
    return;
  }
  const bool typed = !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier));
  const QString text = event->text();
  // Backspace and the like are not printable, and shortcuts carry a modifier, so both still reach
  // the base class.
  if (typed && text.size() == 1 && text.front().isPrint() && !TypableChar(text.front())) {
    QApplication::beep();
    event->accept();
    return;
  }
  QAbstractSpinBox::keyPressEvent(event);
}

}  // namespace kestrovia
