#pragma once
// Log-on autostart on XDG desktops: a desktop entry in the user's autostart
// folder, present exactly while StartUp is on.
#include <optional>
#include <string>

#include "settings/log_on_autostart.h"

namespace kestrovia {

// The entry that starts `executable_path` (absolute, UTF-8): Exec holds the
// path quoted by the Desktop Entry rules, TryExec the bare path. nullopt
// when the path is not UTF-8, which a desktop entry cannot hold.
std::optional<Bytes> AutostartDesktopEntry(BytesView executable_path);

class XdgAutostart : public ILogOnAutostart {
 public:
  // `entry_path` is e.g. $XDG_CONFIG_HOME/autostart/kestrovia.desktop.
  XdgAutostart(std::string entry_path, Bytes executable_path)
      : entry_path_(std::move(entry_path)), executable_path_(std::move(executable_path)) {}
  // Needs nothing of the registry pass. A failed write is
  // "Failed to set data for 'Kestrovia'", as for the registry's entry.
  void Follow(IRegistryPass& pass, bool start_up) override;

 private:
  std::string entry_path_;
  Bytes executable_path_;
};

}  // namespace kestrovia
