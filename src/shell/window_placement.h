#pragma once
// The main window's position, size and maximized state as the settings
// store reads and writes them: outer bounds in screen pixels.
#include <QMainWindow>

#include "settings/placement.h"

namespace kestrovia {

// Position is the frame's top-left corner, as Qt places a window. The size
// is the client area plus a fixed frame of kFrameWidth x kFrameHeight, the
// designed difference between outer bounds and client area: the real frame
// is known only once the window manager has framed the window, and with a
// fixed one a size read back is exactly the size that was set, so the window
// does not creep from one start to the next.
class WindowPlacement : public IWindowPlacement {
 public:
  static constexpr int kFrameWidth = 8;
  static constexpr int kFrameHeight = 54;  // title bar, menu bar and borders

  explicit WindowPlacement(QMainWindow& window) : window_(window) {}

  void SetTop(std::int32_t top) override;
  void SetLeft(std::int32_t left) override;
  void SetHeight(std::int32_t height) override;
  void SetWidth(std::int32_t width) override;
  void SetMaximized(bool maximized) override;
  std::int32_t Top() const override;
  std::int32_t Left() const override;
  std::int32_t Height() const override;
  std::int32_t Width() const override;
  bool IsMaximized() const override;

 private:
  int MenuBarHeight() const;

  QMainWindow& window_;
};

}  // namespace kestrovia
