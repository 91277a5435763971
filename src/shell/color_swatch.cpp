/*
 * Keeps one colour number, from which SetFillColor derives the accessible description and
 * paintEvent the fill; a mouse press is only passed on as a signal.
 */
#include "color_swatch.h"

#include <QMouseEvent>
#include <QPainter>

#include "qt_text.h"

namespace kestrovia {

ColorSwatch::ColorSwatch(QWidget* parent) : QWidget(parent) {
  setFocusPolicy(Qt::NoFocus);
  SetFillColor(0);
}

void ColorSwatch::SetFillColor(std::int32_t color_ref) {
  fill_ = color_ref;
  // What the swatch shows, for those who cannot see it.
  const QColor color = FromColorRef(color_ref);
  setAccessibleDescription(
      QStringLiteral("červená %1, zelená %2, modrá %3").arg(color.red()).arg(color.green()).arg(color.blue()));
  update();
}

void ColorSwatch::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setPen(QPen(Qt::black, 1));
  painter.setBrush(FromColorRef(fill_));
  // A one-pixel outline is drawn one pixel beyond the rectangle's size, so a 41-pixel swatch needs
  // 40 here to keep its right and bottom edges visible.
  painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

void ColorSwatch::mousePressEvent(QMouseEvent* event) {
  event->accept();
  emit Pressed();
}

}  // namespace kestrovia
