/*
 * Derives one growth factor for a form from its captions' present font metrics and applies it to
 * designed rectangles and sizes. FormScale measures the controls as they are, so they need their
 * final font before it runs; its result then goes to Scaled.
 */
#include "form_style.h"

#include "form_face.h"

#include <QFontDatabase>
#include <QKeyEvent>
#include <QPushButton>
#include <QStyle>
#include <QWidget>
#include <algorithm>

namespace kestrovia {

QFont FormFont() {
  QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
  font.setFamilies({DesignedFace(), font.family()});
  font.setStyleHint(QFont::SansSerif);
  font.setPointSize(8);
  return font;
}

double FormScale(const QList<DesignedCaption>& captions) {
  constexpr int kDesignedLineHeight = 13;
  double scale = 1.0;
  for (const DesignedCaption& caption : captions) {
    const QWidget& control = *caption.control;
    scale = std::max(scale, double(control.fontMetrics().height()) / kDesignedLineHeight);
    int needed = control.sizeHint().width();
    // A push button's hint has a style's minimum width; its caption needs
    // only the text and the button's margins and frame.
    if (const auto* button = qobject_cast<const QPushButton*>(&control)) needed = ButtonCaptionWidth(*button);
    // A caption needing 90 pixels in a designed 60 gives 1.5, which beats a 16-pixel line's 16 /
    // 13 = 1.23. A designed width of 0 is not divided by.
    if (caption.designed_width > 0) scale = std::max(scale, double(needed) / caption.designed_width);
  }
  return scale;
}

int ButtonCaptionWidth(const QPushButton& button) {
  const QStyle* style = button.style();
  return button.fontMetrics().horizontalAdvance(QString(button.text()).remove(u'&')) +
         2 * (style->pixelMetric(QStyle::PM_ButtonMargin) + style->pixelMetric(QStyle::PM_DefaultFrameWidth));
}

QRect Scaled(const QRect& designed, double scale) {
  const int left = qRound(designed.left() * scale), top = qRound(designed.top() * scale);
  // From the scaled far edges, so that neighbours designed to meet still meet.
  const int right = qRound((designed.left() + designed.width()) * scale);
  // At scale 1.25, top 10 and height 15 give edges 13 and 31, so height 18; rounding 18.75 by
  // itself would give 19.
  const int bottom = qRound((designed.top() + designed.height()) * scale);
  return {left, top, right - left, bottom - top};
}

QSize Scaled(const QSize& designed, double scale) {
  return {qRound(designed.width() * scale), qRound(designed.height() * scale)};
}

bool IsEnterKey(const QKeyEvent& event) {
  if (event.key() != Qt::Key_Return && event.key() != Qt::Key_Enter) return false;
  // Qt sets KeypadModifier for the numeric pad's Enter, so it is masked out; Ctrl, Alt or Meta
  // still refuse.
  const Qt::KeyboardModifiers others = event.modifiers() & ~(Qt::ShiftModifier | Qt::KeypadModifier);
  return others == Qt::NoModifier;
}

}  // namespace kestrovia
