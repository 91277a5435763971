#pragma once
// What the chat log view shows of one line, read from the view itself: where
// its characters stand and the colours painted there. Markup taken for
// markup would show in both: tags that vanish, bold text or an inline image
// move the characters; a link or an underline paints another colour.
#include <QFontMetricsF>
#include <QImage>
#include <QRect>
#include <QString>
#include <cstdlib>

#include "log/compact_log_view.h"

namespace kestrovia::testing {

// Whether every pixel of `box` is a shade between `background` and `ink`,
// as antialiased text in one colour paints.
inline QString ForeignColourIn(const QImage& image, QRect box, QColor background, QColor ink) {
  const int spans[3] = {ink.red() - background.red(), ink.green() - background.green(), ink.blue() - background.blue()};
  int widest = 0;
  for (int c = 1; c < 3; ++c) {
    if (std::abs(spans[c]) > std::abs(spans[widest])) widest = c;
  }
  box &= image.rect();
  for (int y = box.top(); y <= box.bottom(); ++y) {
    for (int x = box.left(); x <= box.right(); ++x) {
      const QColor pixel = image.pixelColor(x, y);
      const int got[3] = {pixel.red(), pixel.green(), pixel.blue()};
      const int from[3] = {background.red(), background.green(), background.blue()};
      const double t = spans[widest] == 0 ? 0 : double(got[widest] - from[widest]) / spans[widest];
      for (int c = 0; c < 3; ++c) {
        if (std::abs(got[c] - (from[c] + t * spans[c])) > 4) {
          return QStringLiteral("pixel (%1, %2) is %3, no shade of %4 on %5")
              .arg(x)
              .arg(y)
              .arg(pixel.name(), ink.name(), background.name());
        }
      }
    }
  }
  return {};
}

// Empty when the first row of `line` shows the line's own text unformatted:
// each character where the plain text in the view's font puts it, and
// nothing painted there but the line's colour. The line must be in view.
inline QString LiteralShowingProblem(const CompactLogView& view, qsizetype line) {
  // Painting first: it lays out a window that was never shown, and the
  // places below are those of the painted text.
  const QImage image = view.viewport()->grab().toImage();
  const QString text = view.LineText(line);
  const QRect first = view.CharacterRect({line, 0});
  if (text.isEmpty() || first.isEmpty()) return QStringLiteral("line %1 is not in view").arg(line);
  const QFontMetricsF metrics(view.font());
  QRect row = first;
  for (qsizetype column = 1; column < text.size(); ++column) {
    const QRect box = view.CharacterRect({line, column});
    if (box.isEmpty() || box.top() != first.top()) break;  // the first row ends here
    const qreal expected = first.left() + metrics.horizontalAdvance(text.left(column));
    // The box starts at the whole pixel at or before the character.
    if (box.left() > expected + 0.1 || box.left() < expected - 1.1) {
      return QStringLiteral("character %1 (%2) stands at x %3, its plain text puts it at %4")
          .arg(column)
          .arg(text.at(column))
          .arg(box.left())
          .arg(expected);
    }
    row |= box;
  }
  const qreal scale = image.devicePixelRatio();
  const QRect pixels(row.topLeft() * scale, row.size() * scale);
  return ForeignColourIn(image, pixels, view.viewport()->palette().color(QPalette::Base), view.LineColor(line));
}

}  // namespace kestrovia::testing
