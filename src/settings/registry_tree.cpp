/*
 * Keeps the tree of keys and values in plain vectors and searches it linearly, name by name. A
 * textual path first goes through SplitKeyPath, which checks its limits; the resulting names then
 * drive FindKey, CreateKey and DeleteKey down from the root. Values are handled one key at a time.
 * Lookups go through SameName, so a name differing only in ASCII case finds the existing entry
 * instead of adding a second one.
 */
#include "settings/registry_tree.h"

#include <algorithm>

namespace kestrovia {
namespace {

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

RegKey* FindSubkey(RegKey& key, BytesView name) {
  for (auto& subkey : key.subkeys) {
    if (SameName(subkey.name, name)) return &subkey;
  }
  return nullptr;
}

}  // namespace

bool SameName(BytesView a, BytesView b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return Lower(x) == Lower(y); });
}

// An empty path, or one of separators alone, gives an empty list, which the other functions take
// as the root itself.
std::optional<std::vector<Bytes>> SplitKeyPath(BytesView path) {
  std::vector<Bytes> names;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('\\', start);
    if (end == BytesView::npos) end = path.size();
    if (end > start) {
      const BytesView name = path.substr(start, end - start);
      // Tested before the name is added, so 512 names pass and the 513th refuses the whole path.
      if (name.size() > kMaxKeyNameLength || names.size() == kMaxKeyDepth) return std::nullopt;
      if (name.find('\n') != BytesView::npos) return std::nullopt;
      names.emplace_back(name);
    }
    start = end + 1;
  }
  return names;
}

RegKey* FindKey(RegKey& root, const std::vector<Bytes>& path) {
  RegKey* key = &root;
  for (const auto& name : path) {
    key = FindSubkey(*key, name);
    if (key == nullptr) return nullptr;
  }
  return key;
}

// Checks no limits itself: names that did not come from SplitKeyPath would be stored as they are.
RegKey& CreateKey(RegKey& root, const std::vector<Bytes>& path, bool* created) {
  if (created != nullptr) *created = false;
  RegKey* key = &root;
  for (const auto& name : path) {
    RegKey* next = FindSubkey(*key, name);
    if (next == nullptr) {
      key->subkeys.push_back(RegKey{name, {}, {}});
      // Taken after push_back, which may move the siblings to new storage and leave older pointers
      // to them dangling.
      next = &key->subkeys.back();
      if (created != nullptr) *created = true;
    }
    key = next;
  }
  return *key;
}

void DeleteKey(RegKey& root, const std::vector<Bytes>& path) {
  if (path.empty()) {
    root.values.clear();
    root.subkeys.clear();
    return;
  }
  RegKey* parent = FindKey(root, std::vector<Bytes>(path.begin(), path.end() - 1));
  if (parent == nullptr) return;
  std::erase_if(parent->subkeys, [&](const RegKey& key) { return SameName(key.name, path.back()); });
}

RegValue* FindValue(RegKey& key, BytesView name) {
  for (auto& value : key.values) {
    if (SameName(value.name, name)) return &value;
  }
  return nullptr;
}

void SetValue(RegKey& key, BytesView name, RegistryData data) {
  if (RegValue* value = FindValue(key, name)) {
    // Replaced in place: the value keeps its position and the spelling it was first given.
    value->data = std::move(data);
  } else {
    key.values.push_back(RegValue{Bytes(name), std::move(data)});
  }
}

bool DeleteValue(RegKey& key, BytesView name) {
  return std::erase_if(key.values, [&](const RegValue& value) { return SameName(value.name, name); }) > 0;
}

}  // namespace kestrovia
