// On Windows Qt's own settings are the registry key HKCU\Software\QtProject,
// which QSettings::setPath does not move: the colour dialog creates
// "OrganizationDefaults" there as soon as it reads its custom colours, and
// writes them whenever they were set. At the very end of the program, after
// Qt's last write, a key that did not exist at the start is removed whole;
// otherwise only the keys left empty (as by a run that was killed) go.
#include <windows.h>

#include <cstdlib>

#include "qt_settings.h"

namespace kestrovia {
namespace {

constexpr char kQtOwnKey[] = "Software\\QtProject";
// Deepest first, so that each parent may be empty by its turn.
constexpr const char* kQtOwnKeys[] = {
    "Software\\QtProject\\OrganizationDefaults\\Qt\\customColors",
    "Software\\QtProject\\OrganizationDefaults\\Qt",
    "Software\\QtProject\\OrganizationDefaults",
    kQtOwnKey,
};

bool KeyExists(const char* path) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

bool KeyIsEmpty(const char* path) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  DWORD subkeys = 0, values = 0;
  const bool read = RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values, nullptr,
                                     nullptr, nullptr, nullptr) == ERROR_SUCCESS;
  RegCloseKey(key);
  return read && subkeys == 0 && values == 0;
}

void RemoveQtOwnKey() { RegDeleteTreeA(HKEY_CURRENT_USER, kQtOwnKey); }

// Another Qt program's values are not this program's to remove.
void RemoveEmptyQtOwnKeys() {
  for (const char* path : kQtOwnKeys) {
    if (KeyIsEmpty(path)) RegDeleteKeyA(HKEY_CURRENT_USER, path);
  }
}

}  // namespace

void ForgetQtSettingsAtExit() {
  // Registered before Qt's colour dialog first keeps its state, so this runs
  // after that state's own clean-up at exit, which writes.
  std::atexit(KeyExists(kQtOwnKey) ? RemoveEmptyQtOwnKeys : RemoveQtOwnKey);
}

}  // namespace kestrovia
