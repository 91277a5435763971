#pragma once
// A registry held as a tree of keys and values: the in-memory registry and
// the settings file both keep one. Names match without regard to (ASCII)
// case and keep the case they were created with; keys and values stay in
// the order they were made.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "protocol/bytes.h"
#include "settings/registry.h"

namespace kestrovia {

// The Win32 registry's limits, kept so that a tree always fits in it.
inline constexpr std::size_t kMaxKeyNameLength = 255;
inline constexpr std::size_t kMaxKeyDepth = 512;
inline constexpr std::size_t kMaxValueNameLength = 16383;

struct RegValue {
  Bytes name;  // empty: the key's default value
  RegistryData data;

  bool operator==(const RegValue&) const = default;
};

struct RegKey {
  Bytes name;
  std::vector<RegValue> values;
  std::vector<RegKey> subkeys;

  bool operator==(const RegKey&) const = default;
};

bool SameName(BytesView a, BytesView b);

// "\Software\Vendor" -> {"Software", "Vendor"}; leading, trailing and doubled
// separators are dropped. nullopt when a name breaks the limits above or
// holds a line break, which no line of the settings file could carry.
std::optional<std::vector<Bytes>> SplitKeyPath(BytesView path);

// nullptr when absent. The pointers stay valid until the tree changes shape.
RegKey* FindKey(RegKey& root, const std::vector<Bytes>& path);
// Makes the key and its missing parents; `created` tells whether any was new.
RegKey& CreateKey(RegKey& root, const std::vector<Bytes>& path, bool* created = nullptr);
// Removes the key with its subtree; an empty path empties the root.
void DeleteKey(RegKey& root, const std::vector<Bytes>& path);

RegValue* FindValue(RegKey& key, BytesView name);
void SetValue(RegKey& key, BytesView name, RegistryData data);
bool DeleteValue(RegKey& key, BytesView name);

}  // namespace kestrovia
