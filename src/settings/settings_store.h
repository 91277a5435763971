#pragma once
// Persistence of the options and of the main window's placement, read once
// at start and written once at the main window's close.
#include <optional>
#include <string>

#include "settings/options.h"
#include "settings/placement.h"
#include "settings/settings_error.h"

namespace kestrovia {

// What a load found. A value that cannot be read costs only that value: the
// load reads every other one, and the field or bound that failed keeps what
// it had, so that the next save writes it back whole.
struct SettingsLoad {
  bool stored = false;  // false: nothing is stored (a first start), nothing was read
  // What to show once, as it is: the store's damage (a settings file with
  // lines that cannot be read, set even when nothing of ours was left in
  // it), else the first value that could not be read.
  std::optional<std::string> error;
  // The server's address and port both came from their stored values.
  bool server_read = false;
};

class ISettingsStore {
 public:
  virtual ~ISettingsStore() = default;
  // Throws SettingsError only when the store cannot be read at all.
  virtual SettingsLoad LoadSettings(IWindowPlacement& window, TOptions& options) = 0;
  // Also keeps the log-on autostart entry in step with options.StartUp.
  // Throws SettingsError when a value cannot be written.
  virtual void SaveSettings(const IWindowPlacement& window, const TOptions& options) = 0;
};

}  // namespace kestrovia
