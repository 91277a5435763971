// On Windows the settings live in the user's registry and log-on autostart
// is the value under the per-user Run key.
#include <windows.h>
// After windows.h, whose types they use.
#include <sddl.h>

#include <vector>

#include "settings/open_user_settings_store.h"
#include "settings/registry_settings_store.h"
#include "settings/run_key_autostart.h"
#include "settings/temporary_copy.h"
#include "settings/win32_registry.h"

namespace kestrovia {

std::unique_ptr<ISettingsStore> OpenUserSettingsStore(const Bytes& executable_path) {
  return std::make_unique<OwningSettingsStore>(
      std::make_unique<Win32Registry>(),
      AutostartUnlessTemporary(executable_path, std::make_unique<RunKeyAutostart>(executable_path)));
}

std::unique_ptr<IRegistry> OpenUserRegistry() { return std::make_unique<Win32Registry>(); }

std::string UserSettingsLocation() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
  std::string sid;
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  // Pointer-sized units: the record holds a pointer and wants its alignment.
  std::vector<DWORD_PTR> buffer((size + sizeof(DWORD_PTR) - 1) / sizeof(DWORD_PTR));
  char* text = nullptr;
  if (size > 0 && GetTokenInformation(token, TokenUser, buffer.data(), size, &size) &&
      ConvertSidToStringSidA(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text)) {
    sid = text;
    LocalFree(text);
  }
  CloseHandle(token);
  return sid.empty() ? sid : "HKEY_CURRENT_USER\\Software\\Trimbalex\\Chat of " + sid;
}

}  // namespace kestrovia
