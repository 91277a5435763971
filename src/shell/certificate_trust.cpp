/*
 * Decides whether a TLS connection may go on, by comparing the certificate's fingerprint with the
 * one remembered for that server. Judge first refuses faults other than a missing trusted issuer,
 * then consults the remembered fingerprint, and only without one lets the system's verdict choose
 * between accepting and asking. Trust stores what later calls of Judge compare against, so both
 * must be given the same server string.
 */
#include "certificate_trust.h"

#include <QCryptographicHash>
#include <QStringList>
#include <exception>

#include "qt_text.h"

namespace kestrovia {
namespace {

// The faults that only say nobody the system trusts issued the certificate:
// what a self-signed LAN certificate or one from the site's own CA gives.
bool OnlyUntrusted(const QSslError& error) {
  // Any error not listed here counts as a real fault, including kinds that Qt may add later.
  switch (error.error()) {
    case QSslError::SelfSignedCertificate:
    case QSslError::SelfSignedCertificateInChain:
    case QSslError::UnableToGetLocalIssuerCertificate:
    case QSslError::UnableToGetIssuerCertificate:
    case QSslError::UnableToVerifyFirstCertificate:
    case QSslError::CertificateUntrusted:
      return true;
    default:
      return false;
  }
}

CertificateVerdict Refusal(QString why) { return {CertificateVerdict::Kind::kRefuse, std::move(why)}; }

}  // namespace

QString CertificateFingerprint(const QSslCertificate& certificate) {
  // The 32 digest bytes become 95 characters: 64 hex digits and 31 colons.
  return QString::fromLatin1(certificate.digest(QCryptographicHash::Sha256).toHex(':').toUpper());
}

CertificateVerdict CertificateTrust::Judge(const QString& server, const QList<QSslError>& errors,
                                           const QSslCertificate& certificate) const {
  QStringList faults;
  // Only disqualifying faults are collected, so the refusal does not mention issuer errors that
  // came along with them.
  for (const QSslError& error : errors) {
    if (!OnlyUntrusted(error)) faults << error.errorString();
  }
  // A null certificate is refused even with an empty error list, which would otherwise read as
  // approval.
  if (!faults.isEmpty() || certificate.isNull()) {
    if (faults.isEmpty()) faults << QStringLiteral("server nepředložil certifikát");
    return Refusal(QStringLiteral("Certifikát serveru %1 nebyl přijat, spojení nenavázáno: %2")
                       .arg(server, faults.join(QStringLiteral("; "))));
  }
  const QString presented = CertificateFingerprint(certificate);
  std::optional<Bytes> trusted;
  // An unreadable store means refusal: treating it as nothing remembered could accept or ask about
  // a certificate that differs from the trusted one.
  try {
    trusted = remembered_->Find(ToBytes(server));
  } catch (const std::exception& error) {
    return Refusal(QStringLiteral("Důvěryhodné certifikáty nelze přečíst, spojení se serverem %1 nenavázáno: %2")
                       .arg(server, QString::fromLocal8Bit(error.what())));
  }
  // With nothing remembered, an empty error list accepts; errors left at this point concern the
  // issuer alone, so the user is asked.
  if (!trusted) return {errors.isEmpty() ? CertificateVerdict::Kind::kAccept : CertificateVerdict::Kind::kAsk, {}};
  const QString remembered = QString::fromLatin1(trusted->data(), static_cast<qsizetype>(trusted->size()));
  // A match accepts despite issuer errors, which is how a self-signed certificate passes after the
  // first yes. Case is ignored, so a stored "ab:cd" matches "AB:CD".
  if (remembered.compare(presented, Qt::CaseInsensitive) == 0) return {CertificateVerdict::Kind::kAccept, {}};
  return Refusal(
      QStringLiteral("POZOR: server %1 předložil jiný certifikát, než jakému jste důvěřovali. Spojení bylo "
                     "odmítnuto. Důvěřovaný otisk SHA-256: %2. Předložený otisk SHA-256: %3. Pokud správce "
                     "serveru certifikát nevyměnil, může se za server vydávat někdo jiný. Teprve až správce potvrdí "
                     "nový otisk, smažte hodnotu %1 pod TrustedCertificates a připojte se znovu.")
          .arg(server, remembered, presented));
}

void CertificateTrust::Trust(const QString& server, const QSslCertificate& certificate) {
  // The key is converted just as in Judge, or the entry would not be found again.
  remembered_->Remember(ToBytes(server), CertificateFingerprint(certificate).toLatin1().toStdString());
}

}  // namespace kestrovia
