#pragma once
// What both windows share of their look and their keys.
#include <QFont>
#include <QList>
#include <QRect>
#include <QSize>

class QPushButton;
class QWidget;

class QKeyEvent;

namespace kestrovia {

// The designed face (DesignedFace(), form_face.h) at 8 points where it
// exists, otherwise the desktop's sans-serif face at the same size.
QFont FormFont();

// How much a form designed in the designed font (8-point "MS Sans Serif" at
// 96 dpi, 13 pixels a line) grows in the font its controls really have: the
// largest ratio of what a captioned control needs for its caption now to the
// width it was designed with, or of the line heights, and never below 1.
// Every designed position and size is multiplied by it, as form-based
// toolkits scale a form to the font they meet.
struct DesignedCaption {
  const QWidget* control;  // a label, check box or push button
  int designed_width;
};
double FormScale(const QList<DesignedCaption>& captions);

// What a push button needs for its whole caption: the text (without the
// mnemonic's "&") with the style's margins and frame on both sides.
int ButtonCaptionWidth(const QPushButton& button);

// A designed rectangle at that scale.
QRect Scaled(const QRect& designed, double scale);
QSize Scaled(const QSize& designed, double scale);

// The key that types a carriage return: Return or Enter, with Shift at most.
bool IsEnterKey(const QKeyEvent& event);

}  // namespace kestrovia
