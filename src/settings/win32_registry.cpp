/*
 * Carries out registry reads and writes through the ANSI Win32 calls. OpenRoot fixes the root key
 * and the access rights for one pass; OpenKey then selects a key below that root, and the value
 * methods act on whichever key was opened last, so they fail until an OpenKey has succeeded.
 * Failures come back as false or nullopt, without the Win32 status.
 */
#include "settings/win32_registry.h"

#include <windows.h>

#include <algorithm>

namespace kestrovia {
namespace {

// RegOpenKeyExA and friends take paths relative to the key they are given.
Bytes Relative(BytesView path) {
  while (!path.empty() && path.front() == '\\') path.remove_prefix(1);
  // The copy supplies the terminating null that c_str() callers need and a view may lack.
  return Bytes(path);
}

class Win32Pass : public IRegistryPass {
 public:
  Win32Pass(HKEY root, bool owns_root, REGSAM access) : root_(root), owns_root_(owns_root), access_(access) {}
  Win32Pass(const Win32Pass&) = delete;
  Win32Pass& operator=(const Win32Pass&) = delete;
  ~Win32Pass() override {
    if (current_ != nullptr) RegCloseKey(current_);
    if (owns_root_) RegCloseKey(root_);
  }

  bool OpenKey(BytesView path, bool create) override {
    const Bytes relative = Relative(path);
    HKEY key = nullptr;
    const LSTATUS status = create ? RegCreateKeyExA(root_, relative.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                                    access_, nullptr, &key, nullptr)
                                  : RegOpenKeyExA(root_, relative.c_str(), 0, access_, &key);
    // On failure the key opened before stays current, and later value calls still act on it.
    if (status != ERROR_SUCCESS) return false;
    if (current_ != nullptr) RegCloseKey(current_);
    current_ = key;
    return true;
  }

  std::optional<RegistryData> QueryValue(BytesView name) override {
    if (current_ == nullptr) return std::nullopt;
    const Bytes value_name(name);
    DWORD kind = 0;
    DWORD size = 0;
    if (RegQueryValueExA(current_, value_name.c_str(), nullptr, &kind, nullptr, &size) != ERROR_SUCCESS) {
      return std::nullopt;
    }
    // The size asked first can be short of what comes (a value changed in
    // between, or a text converted from the registry's UTF-16): ask again.
    Bytes bytes(size, '\0');
    for (;;) {
      size = static_cast<DWORD>(bytes.size());
      const LSTATUS status =
          RegQueryValueExA(current_, value_name.c_str(), nullptr, &kind, reinterpret_cast<BYTE*>(bytes.data()), &size);
      if (status == ERROR_SUCCESS) break;
      if (status != ERROR_MORE_DATA) return std::nullopt;
      // Grows on each round, even from an empty buffer: 10 bytes with 12 reported become max(12,
      // 36) = 36.
      bytes.resize(std::max<std::size_t>(size, bytes.size() * 2 + 16));
    }
    // Cuts the unused tail; a terminating null stored with a text still counts among the bytes.
    bytes.resize(size);
    return RegistryData{kind, std::move(bytes)};
  }

  bool SetValue(BytesView name, std::uint32_t kind, BytesView bytes) override {
    if (current_ == nullptr) return false;
    const Bytes value_name(name);
    return RegSetValueExA(current_, value_name.c_str(), 0, kind, reinterpret_cast<const BYTE*>(bytes.data()),
                          static_cast<DWORD>(bytes.size())) == ERROR_SUCCESS;
  }

  // A value that does not exist also gives false.
  bool DeleteValue(BytesView name) override {
    if (current_ == nullptr) return false;
    const Bytes value_name(name);
    return RegDeleteValueA(current_, value_name.c_str()) == ERROR_SUCCESS;
  }

 private:
  HKEY root_;
  // True only for a base key opened by OpenRoot; the predefined HKEY_CURRENT_USER is not the
  // pass's to close.
  bool owns_root_;
  REGSAM access_;
  HKEY current_ = nullptr;
};

}  // namespace

std::unique_ptr<IRegistryPass> Win32Registry::OpenRoot(std::uint32_t access) {
  if (base_.empty()) return std::make_unique<Win32Pass>(HKEY_CURRENT_USER, false, access);
  HKEY base = nullptr;
  const Bytes relative = Relative(base_);
  // `access` governs only the keys opened below the base, not the base itself.
  if (RegCreateKeyExA(HKEY_CURRENT_USER, relative.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr,
                      &base, nullptr) != ERROR_SUCCESS) {
    // Nothing under it can be opened: every step of the pass is skipped
    // or fails as it would for a missing key.
    return std::make_unique<Win32Pass>(nullptr, false, 0);
  }
  return std::make_unique<Win32Pass>(base, true, access);
}

}  // namespace kestrovia
