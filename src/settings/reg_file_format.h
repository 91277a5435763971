#pragma once
// The settings file's format: REGEDIT4 text, the registry editor's own
// export format, so the file can be read, diffed and imported on Windows.
//
//   REGEDIT4
//
//   [HKEY_CURRENT_USER\Software\Trimbalex\Chat\Form]
//   "Top"=dword:000001a8
//
//   [HKEY_CURRENT_USER\Software\Trimbalex\Chat\NICK]
//   "Text"="Host"
//
// Texts are the stored bytes, unconverted, with \ and " escaped; every other
// kind, and any text that a quoted line cannot carry, is hex(N): with the
// raw bytes (hex: for binary). Lines end in CR LF; LF alone is read too.
// Pure functions: bytes in, a tree or the line it failed at out.
#include <cstddef>
#include <string>
#include <variant>
#include <vector>

#include "protocol/bytes.h"
#include "settings/registry_tree.h"

namespace kestrovia {

struct RegFileError {
  std::size_t line = 0;  // 1-based
  std::string reason;

  bool operator==(const RegFileError&) const = default;
};

// The keys and values under HKEY_CURRENT_USER. Keys and values deleted in
// the text ("[-...]", "name"=-) are applied, as an import applies them.
std::variant<RegKey, RegFileError> ParseRegFile(BytesView text);

// What a file that may be damaged still holds: the tree of every line that
// could be read, and each line that could not, in file order. A damaged line
// costs only what it says: a value line its value, a key line its key's
// values below it; a file cut short keeps every whole line before the cut.
struct RegFileRead {
  RegKey root;
  std::vector<RegFileError> damage;
};
RegFileRead ReadRegFileKeepingWholeLines(BytesView text);

// A file that ParseRegFile reads back as the same tree. Keys with neither
// values nor subkeys are written so that they survive; keys whose existence
// follows from their subkeys are not.
Bytes WriteRegFile(const RegKey& root);

}  // namespace kestrovia
