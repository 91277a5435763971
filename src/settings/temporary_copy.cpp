/*
 * Compares paths as plain text to tell whether a program runs from the temporary folder, and picks
 * the autostart accordingly. Nothing is resolved here: PathLiesInside expects both paths already
 * spelled alike.
 */
#include "settings/temporary_copy.h"

#include <algorithm>

namespace kestrovia {
namespace {

char Folded(char c, PathRules rules) {
  return rules.ignore_case && c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

BytesView WithoutTrailingSeparators(BytesView path, char separator) {
  while (!path.empty() && path.back() == separator) path.remove_suffix(1);
  return path;
}

}  // namespace

bool PathLiesInside(BytesView path, BytesView folder, PathRules rules) {
  folder = WithoutTrailingSeparators(folder, rules.separator);
  path = WithoutTrailingSeparators(path, rules.separator);
  // The size test also keeps the comparison below from reading past the end of a shorter path.
  if (folder.empty() || path.size() < folder.size()) return false;
  const bool same_start = std::equal(folder.begin(), folder.end(), path.begin(),
                                     [rules](char a, char b) { return Folded(a, rules) == Folded(b, rules); });
  // "/tmpfiles" is not inside "/tmp".
  return same_start && (path.size() == folder.size() || path[folder.size()] == rules.separator);
}

// Takes ownership of `platform` either way; for a temporary copy it is destroyed unused on return.
std::unique_ptr<ILogOnAutostart> AutostartUnlessTemporary(const Bytes& executable_path,
                                                          std::unique_ptr<ILogOnAutostart> platform) {
  if (RunsFromTemporaryFolder(executable_path)) return std::make_unique<UntouchedAutostart>();
  return platform;
}

}  // namespace kestrovia
