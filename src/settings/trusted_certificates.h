#pragma once
// The certificates the user chose to trust for a server that the system's
// trust store does not vouch for: one text value per "address:port" under
// \Software\Trimbalex\Chat\TrustedCertificates, holding the certificate's
// SHA-256 fingerprint as "AB:CD:...". Each answer is written when given, so
// that a crash costs at most the question being asked again.
#include <memory>
#include <optional>

#include "protocol/bytes.h"
#include "settings/registry.h"

namespace kestrovia {

inline constexpr BytesView kTrustedCertificatesKeyPath = "\\Software\\Trimbalex\\Chat\\TrustedCertificates";

class TrustedCertificates {
 public:
  explicit TrustedCertificates(std::unique_ptr<IRegistry> registry) : registry_(std::move(registry)) {}

  // The fingerprint remembered for the server; nullopt when none is, or
  // when what is stored there is not text. Throws SettingsError when the
  // store cannot be read at all.
  std::optional<Bytes> Find(BytesView server) const;
  // Replaces what was remembered for the server. Throws SettingsError when
  // it cannot be written.
  void Remember(BytesView server, BytesView fingerprint);

 private:
  std::unique_ptr<IRegistry> registry_;
};

}  // namespace kestrovia
