// The temporary folder elsewhere than on Windows: $TMPDIR when it is an
// absolute path, else /tmp, with symbolic links resolved.
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "settings/temporary_copy.h"

namespace kestrovia {

Bytes ResolvedPath(const Bytes& path) {
  std::error_code error;
  const std::filesystem::path resolved = std::filesystem::weakly_canonical(path, error);
  return error ? std::filesystem::path(path).lexically_normal().string() : resolved.string();
}

Bytes SystemTemporaryFolder() {
  const char* tmpdir = std::getenv("TMPDIR");
  return ResolvedPath(tmpdir != nullptr && tmpdir[0] == '/' ? tmpdir : "/tmp");
}

bool RunsFromTemporaryFolder(const Bytes& executable_path) {
  return PathLiesInside(ResolvedPath(executable_path), SystemTemporaryFolder(), kPosixPaths);
}

}  // namespace kestrovia
