#pragma once
// The one place that picks the settings store of the platform; one source
// file per system defines it.
#include <memory>
#include <string>

#include "protocol/bytes.h"
#include "settings/registry.h"
#include "settings/settings_store.h"

namespace kestrovia {

// The current user's store on this platform: the registry on Windows, a
// per-user file elsewhere. `executable_path` is what log-on autostart starts.
std::unique_ptr<ISettingsStore> OpenUserSettingsStore(const Bytes& executable_path);
// The registry behind that store, for what is kept beside the options.
std::unique_ptr<IRegistry> OpenUserRegistry();

// What names that store's place, the same for every program that would open
// the same settings and different for any other: the settings file's path
// elsewhere, the user account's security identifier on Windows (whose
// registry hive holds them). Empty when the system cannot tell.
std::string UserSettingsLocation();

}  // namespace kestrovia
