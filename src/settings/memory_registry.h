#pragma once
// A registry held in memory, for tests and for checking the store's logic
// on any tree of keys.
#include "settings/registry.h"
#include "settings/registry_tree.h"

namespace kestrovia {

class MemoryRegistry : public IRegistry {
 public:
  MemoryRegistry() = default;
  explicit MemoryRegistry(RegKey root) : root_(std::move(root)) {}

  std::unique_ptr<IRegistryPass> OpenRoot(std::uint32_t access) override;

  // HKEY_CURRENT_USER and everything under it.
  RegKey& Root() { return root_; }

 private:
  RegKey root_;
};

}  // namespace kestrovia
