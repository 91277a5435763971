/*
 * Gives the shared registry tests a backend whose keys live in an in-process tree. Tests write
 * through the interface handed out by reference, while listing and deleting go straight to that
 * same tree from its root, so a check does not lean on the interface under test.
 */
#include "backends.h"
#include "settings/memory_registry.h"

namespace kestrovia::testing {
namespace {

class MemoryBackend : public TestBackend {
 public:
  IRegistry& Registry() override { return registry_; }
  std::vector<Bytes> SubkeyNames(BytesView path) override {
    std::vector<Bytes> names;
    if (const RegKey* key = Find(path)) {
      for (const auto& subkey : key->subkeys) names.push_back(subkey.name);
    }
    return names;
  }
  std::vector<Bytes> ValueNames(BytesView path) override {
    std::vector<Bytes> names;
    if (const RegKey* key = Find(path)) {
      for (const auto& value : key->values) names.push_back(value.name);
    }
    return names;
  }
  void DeleteKey(BytesView path) override { kestrovia::DeleteKey(registry_.Root(), *SplitKeyPath(path)); }

 private:
  // The path must be one that SplitKeyPath can split, because its result is dereferenced
  // unchecked.
  const RegKey* Find(BytesView path) { return FindKey(registry_.Root(), *SplitKeyPath(path)); }

  MemoryRegistry registry_;
};

}  // namespace

std::unique_ptr<TestBackend> MakeMemoryBackend() { return std::make_unique<MemoryBackend>(); }

}  // namespace kestrovia::testing
