/*
 * Carries out a registry pass on a shared tree that it refers to but does not own. OpenKey chooses
 * the current key, and the value calls then work on it after checking the access mask. Derived
 * classes hear of changes through KeyCreated and KeepValueChange.
 */
#include "settings/tree_pass.h"

namespace kestrovia {

// Looked up afresh on each call; null before the first successful OpenKey, or once the key has
// left the tree.
RegKey* TreePass::Current() { return current_ ? FindKey(root_, *current_) : nullptr; }

// A failed open leaves the previous key current, so a caller that ignores the result would work on
// that one.
bool TreePass::OpenKey(BytesView path, bool create) {
  auto names = SplitKeyPath(path);
  if (!names) return false;
  if (create) {
    bool created = false;
    CreateKey(root_, *names, &created);
    // Called once per open, however many missing parents were made with the key.
    if (created) KeyCreated();
  } else if (FindKey(root_, *names) == nullptr) {
    return false;
  }
  current_ = std::move(names);
  return true;
}

std::optional<RegistryData> TreePass::QueryValue(BytesView name) {
  RegKey* key = Current();
  if (key == nullptr || (access_ & kKeyQueryValue) == 0) return std::nullopt;
  const RegValue* value = FindValue(*key, name);
  if (value == nullptr) return std::nullopt;
  return value->data;
}

bool TreePass::SetValue(BytesView name, std::uint32_t kind, BytesView bytes) {
  RegKey* key = Current();
  if (key == nullptr || (access_ & kKeySetValue) == 0) return false;
  // A line break cannot stand in a name of the settings file.
  if (name.size() > kMaxValueNameLength || name.find('\n') != BytesView::npos) return false;
  // Qualified, since the member of the same name hides the tree's function. The tree already holds
  // the new value when KeepValueChange is asked.
  kestrovia::SetValue(*key, name, RegistryData{kind, Bytes(bytes)});
  return KeepValueChange();
}

bool TreePass::DeleteValue(BytesView name) {
  RegKey* key = Current();
  if (key == nullptr || (access_ & kKeySetValue) == 0) return false;
  // An absent value gives false without KeepValueChange being called, as nothing changed.
  if (!kestrovia::DeleteValue(*key, name)) return false;
  return KeepValueChange();
}

}  // namespace kestrovia
