// The temporary folder on Windows: GetTempPath (%TMP%, %TEMP%, ...) with
// short 8.3 names made long, since the program's own path comes long.
#include <windows.h>

#include "settings/temporary_copy.h"

namespace kestrovia {

Bytes ResolvedPath(const Bytes& path) {
  char buffer[MAX_PATH + 1];
  const DWORD size = GetLongPathNameA(path.c_str(), buffer, sizeof buffer);
  return size > 0 && size < sizeof buffer ? Bytes(buffer, size) : path;
}

Bytes SystemTemporaryFolder() {
  char buffer[MAX_PATH + 1];
  const DWORD size = GetTempPathA(sizeof buffer, buffer);
  if (size == 0 || size >= sizeof buffer) return {};
  return ResolvedPath(Bytes(buffer, size));
}

bool RunsFromTemporaryFolder(const Bytes& executable_path) {
  return PathLiesInside(ResolvedPath(executable_path), SystemTemporaryFolder(), kWindowsPaths);
}

}  // namespace kestrovia
