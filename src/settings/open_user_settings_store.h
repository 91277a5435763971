#pragma once
// The one place that picks the settings store of the platform; one source
// file per system defines it.
#include <memory>

#include "protocol/bytes.h"
#include "settings/settings_store.h"

namespace kestrovia {

// The current user's store on this platform: the registry on Windows, a
// per-user file elsewhere. `executable_path` is what log-on autostart starts.
std::unique_ptr<ISettingsStore> OpenUserSettingsStore(const Bytes& executable_path);

}  // namespace kestrovia
