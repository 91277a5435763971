#include "screen_fit.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <algorithm>
#include <limits>

namespace kestrovia {
namespace {

long long Area(const QRect& r) { return r.isEmpty() ? 0 : static_cast<long long>(r.width()) * r.height(); }

// Squared distance from a point to the nearest point of a rectangle.
long long Distance(const QPoint& p, const QRect& r) {
  const long long dx = p.x() < r.left() ? r.left() - p.x() : (p.x() > r.right() ? p.x() - r.right() : 0);
  const long long dy = p.y() < r.top() ? r.top() - p.y() : (p.y() > r.bottom() ? p.y() - r.bottom() : 0);
  return dx * dx + dy * dy;
}

}  // namespace

QRect FitFrameOntoScreens(const QRect& frame, const QList<QRect>& available) {
  if (available.isEmpty()) return frame;
  const QRect* best = nullptr;
  long long best_overlap = 0;
  for (const QRect& area : available) {
    const long long overlap = Area(frame.intersected(area));
    if (overlap > best_overlap) best = &area, best_overlap = overlap;
  }
  if (!best) {
    long long nearest = std::numeric_limits<long long>::max();
    for (const QRect& area : available) {
      const long long d = Distance(frame.center(), area);
      if (d < nearest) best = &area, nearest = d;
    }
  }
  const QRect& area = *best;
  const int width = std::min(frame.width(), area.width());
  const int height = std::min(frame.height(), area.height());
  const int x = std::clamp(frame.x(), area.left(), area.left() + area.width() - width);
  const int y = std::clamp(frame.y(), area.top(), area.top() + area.height() - height);
  return {x, y, width, height};
}

void FitWindowOntoScreen(QWidget& window, const QMargins& assumed_frame) {
  // A maximised window is the window manager's to place on a screen.
  if (window.isMaximized()) return;
  QList<QRect> available;
  for (const QScreen* screen : QGuiApplication::screens()) available << screen->availableGeometry();
  // The frame's real size once the window manager has framed the window.
  const QRect client = window.geometry(), framed = window.frameGeometry();
  const QMargins frame = window.isVisible() && framed != client
                             ? QMargins(client.left() - framed.left(), client.top() - framed.top(),
                                        framed.right() - client.right(), framed.bottom() - client.bottom())
                             : assumed_frame;
  // Qt places a window by its frame's corner and sizes it by its client area.
  const QRect outer(window.pos(), client.size().grownBy(frame));
  const QRect fitted = FitFrameOntoScreens(outer, available);
  if (fitted == outer) return;
  window.move(fitted.topLeft());
  window.resize(fitted.size().shrunkBy(frame));
}

}  // namespace kestrovia
