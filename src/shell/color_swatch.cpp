#include "color_swatch.h"

#include <QMouseEvent>
#include <QPainter>

#include "qt_text.h"

namespace kestrovia {

ColorSwatch::ColorSwatch(QWidget* parent) : QWidget(parent) { setFocusPolicy(Qt::NoFocus); }

void ColorSwatch::SetFillColor(std::int32_t color_ref) {
  fill_ = color_ref;
  update();
}

void ColorSwatch::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setPen(QPen(Qt::black, 1));
  painter.setBrush(FromColorRef(fill_));
  painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

void ColorSwatch::mousePressEvent(QMouseEvent* event) {
  event->accept();
  emit Pressed();
}

}  // namespace kestrovia
