#pragma once
// A registry pass over a tree of keys: what the in-memory registry and the
// settings file have in common. The pass honours its access mask as the
// Win32 registry does: a read pass cannot set values, a write pass cannot
// query them; both may create keys.
#include <cstdint>
#include <vector>

#include "settings/registry.h"
#include "settings/registry_tree.h"

namespace kestrovia {

class TreePass : public IRegistryPass {
 public:
  TreePass(RegKey& root, std::uint32_t access) : root_(root), access_(access) {}

  bool OpenKey(BytesView path, bool create) override;
  std::optional<RegistryData> QueryValue(BytesView name) override;
  bool SetValue(BytesView name, std::uint32_t kind, BytesView bytes) override;
  bool DeleteValue(BytesView name) override;

 protected:
  // After a value changed in the tree: false when the change cannot be kept.
  virtual bool KeepValueChange() { return true; }
  // After a key was created.
  virtual void KeyCreated() {}

 private:
  RegKey* Current();

  RegKey& root_;
  std::uint32_t access_;
  // The current key by its path: a pointer would not survive the tree growing.
  std::optional<std::vector<Bytes>> current_;
};

}  // namespace kestrovia
