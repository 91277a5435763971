#pragma once
// Whole-file replacement that a crash or a kill at any moment cannot tear:
// the new content goes to a temporary file in the same folder, reaches the
// disk, and is renamed over the old file.
#include <optional>
#include <string>

#include "protocol/bytes.h"

namespace kestrovia {

// Missing folders are created, private (0700). A new file gets `new_mode`;
// a replaced one keeps its mode. Returns why it failed, or nullopt.
std::optional<std::string> ReplaceFileAtomically(const std::string& path, BytesView content, unsigned new_mode);

// The whole file. nullopt with `missing` set when it does not exist; with
// `error` set when it cannot be read.
std::optional<Bytes> ReadWholeFile(const std::string& path, bool& missing, std::string& error);

}  // namespace kestrovia
