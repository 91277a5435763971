#pragma once
// What a TLS connection does with the server's certificate when the system's
// trust store does not vouch for it: a certificate that fails only for want
// of a trusted issuer is taken if the user trusted it for that server before
// (trust on first use), asked about if not, and refused if another one was
// trusted there; any other fault (expired, another host's, revoked) is
// refused outright.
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

  // `server` is "address:port" as the user gave them.
  CertificateVerdict Judge(const QString& server, const QList<QSslError>& errors,
                           const QSslCertificate& certificate) const;
  // Throws SettingsError when the answer cannot be stored.
  void Trust(const QString& server, const QSslCertificate& certificate);

 private:
  std::unique_ptr<TrustedCertificates> remembered_;
};

}  // namespace kestrovia
