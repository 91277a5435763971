#pragma once
// Persistence of the options and of the main window's placement, read once
// at start and written once at the main window's close.
#include <memory>
#include <stdexcept>

#include "protocol/bytes.h"
#include "settings/options.h"

namespace kestrovia {

// A registry (or settings file) error; its message is shown to the user as it is.
class RegistryError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// What the store needs of the main window.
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

class SettingsStore {
 public:
  virtual ~SettingsStore() = default;
  // false when nothing is stored (a first start); throws RegistryError.
  virtual bool LoadSettings(IWindowPlacement& window, TOptions& options) = 0;
  // Also keeps the log-on autostart entry in step with options.StartUp.
  // Throws RegistryError when a value cannot be written.
  virtual void SaveSettings(const IWindowPlacement& window, const TOptions& options) = 0;
};

// The current user's store on this platform: the registry on Windows, a
// per-user file elsewhere. `executable_path` is what log-on autostart starts.
std::unique_ptr<SettingsStore> OpenUserSettingsStore(const Bytes& executable_path);

}  // namespace kestrovia
