#pragma once
// Log-on autostart: the last step of a save keeps the platform's autostart
// entry in step with the StartUp switch.
#include "protocol/bytes.h"
#include "settings/registry.h"

namespace kestrovia {

class LogOnAutostart {
 public:
  virtual ~LogOnAutostart() = default;
  // Runs inside the save's registry pass. Throws RegistryError when the
  // entry cannot be written; a missing entry to remove is no error.
  virtual void Follow(RegistryPass& pass, bool start_up) = 0;
};

inline constexpr BytesView kRunKeyPath = "\\Software\\Microsoft\\Windows\\CurrentVersion\\Run";
inline constexpr BytesView kRunValueName = "Kestrovia";

// The value "Kestrovia" under the per-user Run key. The path is written in
// double quotes: unquoted, a path with spaces such as C:\Program Files\...
// lets the system try C:\Program.exe first.
class RunKeyAutostart : public LogOnAutostart {
 public:
  explicit RunKeyAutostart(Bytes executable_path) : executable_path_(std::move(executable_path)) {}
  void Follow(RegistryPass& pass, bool start_up) override;

 private:
  Bytes executable_path_;
};

}  // namespace kestrovia
