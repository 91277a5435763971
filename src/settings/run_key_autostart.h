#pragma once
// Log-on autostart on Windows: a value under the per-user Run key, written
// in the same registry pass as the settings.
#include <utility>

#include "protocol/bytes.h"
#include "settings/log_on_autostart.h"

namespace kestrovia {

inline constexpr BytesView kRunKeyPath = "\\Software\\Microsoft\\Windows\\CurrentVersion\\Run";
inline constexpr BytesView kRunValueName = kAutostartName;

// The value "Kestrovia" under the per-user Run key. The path is written in
// double quotes: unquoted, a path with spaces such as C:\Program Files\...
// lets the system try C:\Program.exe first.
class RunKeyAutostart : public ILogOnAutostart {
 public:
  explicit RunKeyAutostart(Bytes executable_path) : executable_path_(std::move(executable_path)) {}
  void Follow(IRegistryPass& pass, bool start_up) override;

 private:
  Bytes executable_path_;
};

}  // namespace kestrovia
