#pragma once
// Files that the service manager hands the server as credentials
// (LoadCredential=), found by name in $CREDENTIALS_DIRECTORY.
#include <string>
#include <string_view>

namespace kestrovia::server {

// `file` as given, or, when it is a bare name (no slash) and the service
// manager gave a credentials folder, the credential of that name there.
// `credentials_directory` is null when none was given.
std::string CredentialOrFile(std::string_view file, const char* credentials_directory);

}  // namespace kestrovia::server
