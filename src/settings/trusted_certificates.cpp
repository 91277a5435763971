#include "settings/trusted_certificates.h"

#include "settings/registry_values.h"
#include "settings/settings_error.h"

namespace kestrovia {

std::optional<Bytes> TrustedCertificates::Find(BytesView server) const {
  const auto pass = registry_->OpenRoot(kKeyRead);
  if (!pass->OpenKey(kTrustedCertificatesKeyPath, false)) return std::nullopt;
  const auto value = pass->QueryValue(server);
  // Anything but text (a hand-edited value) counts as nothing remembered:
  // the user is asked again, which is safe.
  if (!value || (value->kind != kRegSz && value->kind != kRegExpandSz)) return std::nullopt;
  Bytes text = value->bytes.substr(0, value->bytes.find('\0'));
  if (text.empty()) return std::nullopt;
  return text;
}

void TrustedCertificates::Remember(BytesView server, BytesView fingerprint) {
  const auto pass = registry_->OpenRoot(kKeyWrite);
  if (!pass->OpenKey(kTrustedCertificatesKeyPath, true))
    throw SettingsError("Failed to create the key of the trusted certificates");
  WriteText(*pass, server, fingerprint);
}

}  // namespace kestrovia
