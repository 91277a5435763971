#pragma once
// Log-on autostart: the last step of a save keeps the platform's autostart
// entry in step with the StartUp switch.
#include "protocol/bytes.h"
#include "settings/registry.h"

namespace kestrovia {

// The entry's name on every system; a failed write names it.
inline constexpr BytesView kAutostartName = "Kestrovia";

class ILogOnAutostart {
 public:
  virtual ~ILogOnAutostart() = default;
  // Runs inside the save's registry pass. Throws SettingsError when the
  // entry cannot be written; a missing entry to remove is no error.
  virtual void Follow(IRegistryPass& pass, bool start_up) = 0;
};

}  // namespace kestrovia
