#pragma once
// Persistence of the options and of the main window's placement, read once
// at start and written once at the main window's close.
#include "settings/options.h"
#include "settings/placement.h"
#include "settings/settings_error.h"

namespace kestrovia {

class ISettingsStore {
 public:
  virtual ~ISettingsStore() = default;
  // false when nothing is stored (a first start); throws SettingsError.
  virtual bool LoadSettings(IWindowPlacement& window, TOptions& options) = 0;
  // Also keeps the log-on autostart entry in step with options.StartUp.
  // Throws SettingsError when a value cannot be written.
  virtual void SaveSettings(const IWindowPlacement& window, const TOptions& options) = 0;
};

}  // namespace kestrovia
