// On Windows the settings live in the user's registry and log-on autostart
// is the value under the per-user Run key.
#include "settings/open_user_settings_store.h"
#include "settings/registry_settings_store.h"
#include "settings/run_key_autostart.h"
#include "settings/win32_registry.h"

namespace kestrovia {

std::unique_ptr<ISettingsStore> OpenUserSettingsStore(const Bytes& executable_path) {
  return std::make_unique<OwningSettingsStore>(std::make_unique<Win32Registry>(),
                                               std::make_unique<RunKeyAutostart>(executable_path));
}

}  // namespace kestrovia
