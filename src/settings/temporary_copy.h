#pragma once
// A program started from the system's temporary folder (on Windows, a zip
// opened in Explorer runs such a copy) is deleted later: its path must not
// become the log-on autostart entry.
#include <memory>

#include "protocol/bytes.h"
#include "settings/log_on_autostart.h"

namespace kestrovia {

struct PathRules {
  char separator;
  bool ignore_case;  // Windows' file names match without regard to (ASCII) case
};
inline constexpr PathRules kWindowsPaths{'\\', true};
inline constexpr PathRules kPosixPaths{'/', false};

// Whether `path` names `folder` itself or something beneath it. An empty
// folder holds nothing; trailing separators on either side do not count.
bool PathLiesInside(BytesView path, BytesView folder, PathRules rules);

// The system's temporary folder as this system spells paths: GetTempPath
// (long names) on Windows, $TMPDIR or /tmp resolved elsewhere. Empty when
// there is none.
Bytes SystemTemporaryFolder();
// `executable_path` resolved in the same way, so that both compare.
Bytes ResolvedPath(const Bytes& executable_path);
bool RunsFromTemporaryFolder(const Bytes& executable_path);

// Leaves the entry as it is, whatever the switch: written, it would point
// at a file that goes away; removed, it would drop an entry that another
// copy of the program made.
class UntouchedAutostart : public ILogOnAutostart {
 public:
  void Follow(IRegistryPass&, bool) override {}
};

// The platform's autostart, or UntouchedAutostart for a temporary copy.
std::unique_ptr<ILogOnAutostart> AutostartUnlessTemporary(const Bytes& executable_path,
                                                          std::unique_ptr<ILogOnAutostart> platform);

}  // namespace kestrovia
