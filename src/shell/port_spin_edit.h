#pragma once
// A spin field for any 32-bit number: no limits and no clamping. Typing is
// limited to digits, signs and the decimal separator (anything else printable
// beeps); pasted text goes in unfiltered and is read only when the value is
// asked for, as 0 when it does not read as a decimal 32-bit integer. It steps
// by 1 only: its buttons, Up and Down, and the wheel one notch at a time
// while it has the focus (a wheel turned over the dialog leaves it alone).
#include <QAbstractSpinBox>
#include <cstdint>

namespace kestrovia {

// Optional sign, then decimal digits, within the 32-bit range; else 0.
std::int32_t ReadSpinText(const QString& text);

class PortSpinEdit : public QAbstractSpinBox {
 public:
  explicit PortSpinEdit(QWidget* parent = nullptr);

  std::int32_t Value() const { return ReadSpinText(text()); }
  void SetValue(std::int32_t value);

  void stepBy(int steps) override;
  QValidator::State validate(QString& input, int& pos) const override;

 protected:
  StepEnabled stepEnabled() const override;
  void keyPressEvent(QKeyEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;

 private:
  int wheel_angle_ = 0;  // of a wheel turned by less than a notch so far
};

}  // namespace kestrovia
