#pragma once
// Keeps a window on a screen that exists: a stored placement may come from
// a monitor that is gone, a designed one from a screen at another scale.
#include <QList>
#include <QMargins>
#include <QRect>

class QWidget;

namespace kestrovia {

// Where a window frame goes so that it lies within one of the screens'
// available areas: on the screen it overlaps most (or, overlapping none, the
// nearest), shrunk to that area where it is larger, and moved as little as
// need be. Unchanged when there are no screens.
QRect FitFrameOntoScreens(const QRect& frame, const QList<QRect>& available);

// Fits a top-level window, before or after it is shown. Before the window
// manager has framed it, `assumed_frame` stands for its title bar and borders.
// A maximised window is left to the window manager.
void FitWindowOntoScreen(QWidget& window, const QMargins& assumed_frame = QMargins(8, 32, 8, 8));

}  // namespace kestrovia
