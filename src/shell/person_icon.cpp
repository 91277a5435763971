#include "person_icon.h"

#include <QPainter>
#include <QPixmap>

namespace kestrovia {

QIcon PersonIcon() {
  // 16 x 16: a head over shoulders, drawn rather than shipped as a file.
  QPixmap pixmap(16, 16);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(QColor(40, 60, 110), 1));
  painter.setBrush(QColor(90, 130, 210));
  painter.drawEllipse(QRectF(4.5, 0.5, 7, 7));
  painter.drawRoundedRect(QRectF(1.5, 8.5, 13, 7), 3, 3);
  painter.end();
  return QIcon(pixmap);
}

}  // namespace kestrovia
