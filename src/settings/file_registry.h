#pragma once
// The registry as a per-user REGEDIT4 file (see reg_file_format.h), for
// systems without the Win32 registry.
//
// Each value written is one atomic replacement of the whole file, as each
// value written to the registry stands alone: a kill at any moment leaves a
// whole file in which every value is either the old one or the new one, and
// a write that fails (disk full, no permission) fails at that value. Keys
// created without a value written after them reach the file when the pass
// ends.
//
// A file that cannot be parsed is never overwritten: a load ends with an
// error naming the file and the line, and the next write first sets the
// damaged file aside as "<file>.damaged" (".damaged.2" and on when that name
// is taken).
#include <string>

#include "settings/registry.h"

namespace kestrovia {

class FileRegistry : public IRegistry {
 public:
  explicit FileRegistry(std::string path) : path_(std::move(path)) {}

  std::unique_ptr<IRegistryPass> OpenRoot(std::uint32_t access) override;

  const std::string& Path() const { return path_; }
  // Where a damaged file would be set aside now.
  std::string DamagedPath() const;

 private:
  std::string path_;
};

}  // namespace kestrovia
