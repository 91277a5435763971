#pragma once
// A rectangle filled with a colour, with no focus and no keyboard access; a
// press of any mouse button on it is reported.
#include <QWidget>
#include <cstdint>

namespace kestrovia {

class ColorSwatch : public QWidget {
  Q_OBJECT
 public:
  explicit ColorSwatch(QWidget* parent = nullptr);

  // The fill as a COLORREF, held unchanged (a top byte included) so that it
  // goes back into the options as it came.
  std::int32_t FillColor() const { return fill_; }
  void SetFillColor(std::int32_t color_ref);

 signals:
  void Pressed();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  std::int32_t fill_ = 0;
};

}  // namespace kestrovia
