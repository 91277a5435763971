#pragma once
// The Win32 registry under HKEY_CURRENT_USER. Built on Windows only.
#include "protocol/bytes.h"
#include "settings/registry.h"

namespace kestrovia {

class Win32Registry : public IRegistry {
 public:
  // Paths are taken from HKEY_CURRENT_USER, or from the key `base` below it
  // (created when absent) when one is given.
  explicit Win32Registry(Bytes base = {}) : base_(std::move(base)) {}

  std::unique_ptr<IRegistryPass> OpenRoot(std::uint32_t access) override;

 private:
  Bytes base_;
};

}  // namespace kestrovia
