#pragma once
// Whole-file replacement that a crash or a kill at any moment cannot tear:
// the new content goes to a temporary file in the same folder, reaches the
// disk, and is renamed over the old file.
#include <string>

#include "protocol/bytes.h"

namespace kestrovia {

struct FileReplacement {
  bool replaced = false;
  std::string error;  // why not, when not replaced
};

// Missing folders are created, private (0700). A new file gets `new_mode`;
// a replaced one keeps its mode.
FileReplacement ReplaceFileAtomically(const std::string& path, BytesView content, unsigned new_mode);

struct FileContent {
  enum class Status { kRead, kMissing, kUnreadable };
  Status status = Status::kUnreadable;
  Bytes bytes;        // the whole file, when read
  std::string error;  // why not, when not read
};

FileContent ReadWholeFile(const std::string& path);

}  // namespace kestrovia
