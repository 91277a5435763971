// On Windows Qt's own settings are the registry key HKCU\Software\QtProject,
// which QSettings::setPath does not move: the colour dialog creates
// "OrganizationDefaults" there as soon as it reads its custom colours, and
// writes them whenever they were set. At the very end of the program, after
// Qt's last write, a key that did not exist at the start is removed whole;
// otherwise the custom colours are put back as they were at the start and
// the keys that the run added, now empty, go.
#include <windows.h>

#include <cstdlib>
#include <string>
#include <vector>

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

struct Value {
  std::string name;
  DWORD kind = 0;
  std::vector<BYTE> data;
};

// What another Qt program kept under the key this program's run touches,
// read at the start so that the end can put it back as it was.
struct ColorsAtStart {
  bool existed = false;
  std::vector<Value> colors;
};
ColorsAtStart colors_at_start;  // for the exit handler, which takes no argument

std::vector<Value> ReadValues(const char* path) {
  std::vector<Value> values;
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return values;
  for (DWORD index = 0;; ++index) {
    char name[16384];
    DWORD name_size = sizeof name, kind = 0, data_size = 0;
    if (RegEnumValueA(key, index, name, &name_size, nullptr, &kind, nullptr, &data_size) != ERROR_SUCCESS) break;
    Value value{std::string(name, name_size), kind, std::vector<BYTE>(data_size)};
    if (RegQueryValueExA(key, value.name.c_str(), nullptr, &value.kind, value.data.data(), &data_size) ==
        ERROR_SUCCESS) {
      value.data.resize(data_size);
      values.push_back(std::move(value));
    }
  }
  RegCloseKey(key);
  return values;
}

// Qt's colour dialog writes its custom colours over another program's: they
// are put back as they were (or removed if there were none); another Qt
// program's other values are never touched.
void RestoreQtOwnKeys() {
  const char* colors = kQtOwnKeys[0];
  RegDeleteTreeA(HKEY_CURRENT_USER, colors);
  RegDeleteKeyA(HKEY_CURRENT_USER, colors);
  if (colors_at_start.existed) {
    HKEY key = nullptr;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, colors, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr) == ERROR_SUCCESS) {
      for (const Value& value : colors_at_start.colors) {
        RegSetValueExA(key, value.name.c_str(), 0, value.kind, value.data.data(),
                       static_cast<DWORD>(value.data.size()));
      }
      RegCloseKey(key);
    }
  }
  // Empty keys hold nothing of anyone's (a killed run leaves them so).
  for (const char* path : kQtOwnKeys) {
    if (KeyIsEmpty(path)) RegDeleteKeyA(HKEY_CURRENT_USER, path);
  }
}

}  // namespace

void ForgetQtSettingsAtExit() {
  // Registered before Qt's colour dialog first keeps its state, so this runs
  // after that state's own clean-up at exit, which writes.
  if (!KeyExists(kQtOwnKey)) {
    std::atexit(RemoveQtOwnKey);
    return;
  }
  colors_at_start.existed = KeyExists(kQtOwnKeys[0]);
  colors_at_start.colors = ReadValues(kQtOwnKeys[0]);
  std::atexit(RestoreQtOwnKeys);
}

}  // namespace kestrovia
