/*
 * Chooses between a file name as given and the same name inside the credentials folder; it builds
 * the path without looking at the disk.
 */
#include "server/credentials.h"

namespace kestrovia::server {

std::string CredentialOrFile(std::string_view file, const char* credentials_directory) {
  // A backslash counts as a separator too, and "." and ".." name folders, so all of these are
  // returned unchanged.
  const bool bare_name = file.find_first_of("/\\") == std::string_view::npos && file != "." && file != "..";
  if (!bare_name || !credentials_directory || *credentials_directory == '\0') return std::string(file);
  std::string path = credentials_directory;
  if (!path.ends_with('/')) path += '/';
  return path + std::string(file);
}

}  // namespace kestrovia::server
