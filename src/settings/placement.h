#pragma once
// What the settings store needs of the main window: its outer bounds and
// whether it is maximised, read at a save and set at a load.
#include <cstdint>

namespace kestrovia {

class IWindowPlacement {
 public:
  virtual ~IWindowPlacement() = default;
  virtual void SetTop(std::int32_t top) = 0;
  virtual void SetLeft(std::int32_t left) = 0;
  virtual void SetHeight(std::int32_t height) = 0;
  virtual void SetWidth(std::int32_t width) = 0;
  virtual void SetMaximized(bool maximized) = 0;  // false: normal
  // The current outer bounds, whatever the window's state.
  virtual std::int32_t Top() const = 0;
  virtual std::int32_t Left() const = 0;
  virtual std::int32_t Height() const = 0;
  virtual std::int32_t Width() const = 0;
  virtual bool IsMaximized() const = 0;
};

}  // namespace kestrovia
