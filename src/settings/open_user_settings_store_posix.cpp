// Elsewhere than on Windows the settings live in a per-user REGEDIT4 file
// and log-on autostart is an XDG autostart entry.
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "settings/file_registry.h"
#include "settings/open_user_settings_store.h"
#include "settings/registry_settings_store.h"
#include "settings/temporary_copy.h"
#include "settings/xdg_autostart.h"

namespace kestrovia {
namespace {

// $XDG_CONFIG_HOME when it is an absolute path, else ~/.config.
std::string ConfigHome() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  if (config != nullptr && config[0] == '/') return config;
  const char* home = std::getenv("HOME");
  if (home == nullptr || home[0] == '\0') {
    const passwd* user = getpwuid(getuid());
    home = user != nullptr ? user->pw_dir : "";
  }
  return std::string(home) + "/.config";
}

std::string SettingsFile(const std::string& config) { return config + "/Trimbalex/Chat.reg"; }

}  // namespace

std::unique_ptr<ISettingsStore> OpenUserSettingsStore(const Bytes& executable_path) {
  const std::string config = ConfigHome();
  return std::make_unique<OwningSettingsStore>(
      std::make_unique<FileRegistry>(SettingsFile(config)),
      AutostartUnlessTemporary(
          executable_path, std::make_unique<XdgAutostart>(config + "/autostart/kestrovia.desktop", executable_path)));
}

std::unique_ptr<IRegistry> OpenUserRegistry() { return std::make_unique<FileRegistry>(SettingsFile(ConfigHome())); }

std::string UserSettingsLocation() {
  // The same file reached by another spelling (a symbolic link, "..", a
  // doubled or trailing slash) is the same place, also before it exists.
  std::error_code error;
  const std::filesystem::path file = std::filesystem::weakly_canonical(SettingsFile(ConfigHome()), error);
  return error ? std::filesystem::path(SettingsFile(ConfigHome())).lexically_normal().string() : file.string();
}

}  // namespace kestrovia
