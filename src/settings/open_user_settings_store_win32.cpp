// On Windows the settings live in the user's registry and log-on autostart
// is the value under the per-user Run key.
#include "settings/registry_settings_store.h"
#include "settings/win32_registry.h"

namespace kestrovia {

std::unique_ptr<SettingsStore> OpenUserSettingsStore(const Bytes& executable_path) {
  return std::make_unique<OwningSettingsStore>(std::make_unique<Win32Registry>(),
                                               std::make_unique<RunKeyAutostart>(executable_path));
}

}  // namespace kestrovia
