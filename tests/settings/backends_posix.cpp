/*
 * Runs the shared registry tests against a settings file in a temporary folder, and lists the
 * in-memory and file backends to run on this platform. Tests write through the registry object,
 * but names are listed by parsing the file afresh, so they show what really reached the disk.
 */
#include <variant>

#include "backends.h"
#include "settings/file_registry.h"
#include "settings/reg_file_format.h"
#include "temp_folder.h"

namespace kestrovia::testing {
namespace {

class FileBackend : public TestBackend {
 public:
  FileBackend() : registry_(folder_ / "Trimbalex/Chat.reg") {}
  IRegistry& Registry() override { return registry_; }
  std::vector<Bytes> SubkeyNames(BytesView path) override {
    std::vector<Bytes> names;
    Names(path, [&](const RegKey& key) {
      for (const auto& subkey : key.subkeys) names.push_back(subkey.name);
    });
    return names;
  }
  std::vector<Bytes> ValueNames(BytesView path) override {
    std::vector<Bytes> names;
    Names(path, [&](const RegKey& key) {
      for (const auto& value : key.values) names.push_back(value.name);
    });
    return names;
  }
  // Edits behind the registry's back by reading, changing and rewriting the whole file. The file
  // must already exist and parse, or std::get throws.
  void DeleteKey(BytesView path) override {
    RegKey root = std::get<RegKey>(ParseRegFile(ReadFile(registry_.Path())));
    kestrovia::DeleteKey(root, *SplitKeyPath(path));
    WriteFile(registry_.Path(), WriteRegFile(root));
  }

 private:
  // What the file on disk holds, not what a pass has in memory.
  template <typename Visit>
  void Names(BytesView path, Visit visit) {
    auto parsed = ParseRegFile(ReadFile(registry_.Path()));
    if (auto* root = std::get_if<RegKey>(&parsed)) {
      if (const RegKey* key = FindKey(*root, *SplitKeyPath(path))) visit(*key);
    }
  }

  TempFolder folder_;
  // Built from folder_, so it has to stay declared after it.
  FileRegistry registry_;
};

}  // namespace

std::vector<BackendCase> RegistryBackends() {
  return {{"Memory", MakeMemoryBackend}, {"File", [] { return std::make_unique<FileBackend>(); }}};
}

}  // namespace kestrovia::testing
