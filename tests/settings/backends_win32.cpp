/*
 * Runs the shared registry tests against the real Windows registry, and lists the in-memory and
 * Win32 backends for this platform. Each backend works below its own key under HKEY_CURRENT_USER,
 * made up from process id and counter, and deletes that tree when destroyed. Listing calls the
 * Windows API directly.
 */
#include <windows.h>

#include "backends.h"
#include "settings/win32_registry.h"

namespace kestrovia::testing {
namespace {

// Each backend lives under a key of its own, so that tests running side by
// side in one Wine prefix never share a key.
Bytes FreshBaseKey() {
  static int count = 0;
  return "Software\\KestroviaTests\\" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++count);
}

class Win32Backend : public TestBackend {
 public:
  Win32Backend() : base_(FreshBaseKey()), registry_(base_) {}
  ~Win32Backend() override { RegDeleteTreeA(HKEY_CURRENT_USER, base_.c_str()); }
  IRegistry& Registry() override { return registry_; }
  std::vector<Bytes> SubkeyNames(BytesView path) override { return Names(path, RegEnumKeyExA); }
  std::vector<Bytes> ValueNames(BytesView path) override {
    // RegEnumValueA has a different parameter list from RegEnumKeyExA, so this wrapper gives it
    // the same shape for Names.
    return Names(path, [](HKEY key, DWORD index, LPSTR name, LPDWORD size, LPDWORD, LPSTR, LPDWORD, PFILETIME) {
      return RegEnumValueA(key, index, name, size, nullptr, nullptr, nullptr, nullptr);
    });
  }
  // The path is appended as it is, so it has to bring its own leading backslash.
  void DeleteKey(BytesView path) override { RegDeleteTreeA(HKEY_CURRENT_USER, (base_ + Bytes(path)).c_str()); }

 private:
  template <typename Enumerate>
  std::vector<Bytes> Names(BytesView path, Enumerate enumerate) {
    std::vector<Bytes> names;
    const Bytes full = base_ + Bytes(path);
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, full.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return names;
    for (DWORD index = 0;; ++index) {
      char name[16384];
      // Reset on each turn, because the call overwrites it with the length of the name found.
      DWORD size = sizeof name;
      if (enumerate(key, index, name, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
      names.emplace_back(name, size);
    }
    RegCloseKey(key);
    return names;
  }

  Bytes base_;
  Win32Registry registry_;
};

}  // namespace

std::vector<BackendCase> RegistryBackends() {
  return {{"Memory", MakeMemoryBackend}, {"Win32", [] { return std::make_unique<Win32Backend>(); }}};
}

}  // namespace kestrovia::testing
