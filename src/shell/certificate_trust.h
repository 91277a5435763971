#pragma once
// What a TLS connection does with the server's certificate. Once the user
// trusted a certificate for a server (trust on first use), that one is the
// only one taken there, even if the system's trust store vouches for another
// (a site CA that also signed a stranger's certificate); with nothing
// remembered, one the trust store vouches for is taken, one that fails only
// for want of a trusted issuer is asked about, and any other fault
// (expired, another host's, revoked) is refused outright.
#include <QList>
#include <QSslCertificate>
#include <QSslError>
#include <QString>
#include <memory>

#include "settings/trusted_certificates.h"

namespace kestrovia {

// The SHA-256 fingerprint as "AB:CD:...", as it is shown and stored.
QString CertificateFingerprint(const QSslCertificate& certificate);

struct CertificateVerdict {
  enum class Kind { kAccept, kAsk, kRefuse };
  Kind kind = Kind::kRefuse;
  QString refusal;  // with kRefuse: why, in Czech, for the user
};

class CertificateTrust {
 public:
  explicit CertificateTrust(std::unique_ptr<TrustedCertificates> remembered) : remembered_(std::move(remembered)) {}

  // `server` is "address:port" as the user gave them; `errors` are the
  // handshake's verification errors, none when the trust store vouched.
  CertificateVerdict Judge(const QString& server, const QList<QSslError>& errors,
                           const QSslCertificate& certificate) const;
  // Throws SettingsError when the answer cannot be stored.
  void Trust(const QString& server, const QSslCertificate& certificate);

 private:
  std::unique_ptr<TrustedCertificates> remembered_;
};

}  // namespace kestrovia
