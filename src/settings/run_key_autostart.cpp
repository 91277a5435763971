#include "settings/run_key_autostart.h"
#include "settings/registry_values.h"

namespace kestrovia {

void RunKeyAutostart::Follow(IRegistryPass& pass, bool start_up) {
  if (!pass.OpenKey(kRunKeyPath, true)) return;
  if (start_up) {
    WriteText(pass, kRunValueName, '"' + executable_path_ + '"');
  } else {
    pass.DeleteValue(kRunValueName);  // absent or not: the entry is gone
  }
}

}  // namespace kestrovia
