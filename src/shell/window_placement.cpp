#include "window_placement.h"

#include <QMenuBar>

namespace kestrovia {

// The menu bar lies inside a Qt window's geometry but outside the client
// area; its preferred height, unlike its current one, does not change when
// a narrow window wraps it.
int WindowPlacement::MenuBarHeight() const {
  const QWidget* bar = window_.menuWidget();
  return bar ? bar->sizeHint().height() : 0;
}

void WindowPlacement::SetTop(std::int32_t top) { window_.move(window_.x(), top); }
void WindowPlacement::SetLeft(std::int32_t left) { window_.move(left, window_.y()); }

void WindowPlacement::SetHeight(std::int32_t height) {
  window_.resize(window_.width(), height - kFrameHeight + MenuBarHeight());
}

void WindowPlacement::SetWidth(std::int32_t width) { window_.resize(width - kFrameWidth, window_.height()); }

void WindowPlacement::SetMaximized(bool maximized) {
  const Qt::WindowStates state = window_.windowState();
  window_.setWindowState(maximized ? (state | Qt::WindowMaximized) : (state & ~Qt::WindowMaximized));
}

std::int32_t WindowPlacement::Top() const { return window_.y(); }
std::int32_t WindowPlacement::Left() const { return window_.x(); }
std::int32_t WindowPlacement::Height() const { return window_.height() - MenuBarHeight() + kFrameHeight; }
std::int32_t WindowPlacement::Width() const { return window_.width() + kFrameWidth; }

// A minimized window counts as normal, even when it was maximized before.
// A window hidden in the tray is not minimised, whether the title bar's
// minimise put it there (Qt keeps the minimised flag then) or a tray click:
// it comes back maximised, and is saved so.
bool WindowPlacement::IsMaximized() const {
  const Qt::WindowStates state = window_.windowState();
  return state.testFlag(Qt::WindowMaximized) && (!state.testFlag(Qt::WindowMinimized) || !window_.isVisible());
}

}  // namespace kestrovia
