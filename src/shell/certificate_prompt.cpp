/*
 * Asks about a server's certificate in a message box that does not block the caller. Ask builds
 * the box around the text from CertificateQuestion, hands the callback to the button handler and
 * returns once the box is shown. The event filter covers the box and its buttons for as long as
 * they live. box_ empties itself when the box is destroyed, which lets the next question open.
 */
#include "certificate_prompt.h"

#include <QKeyEvent>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QStringList>

#include "certificate_trust.h"
#include "error_display.h"

namespace kestrovia {
namespace {

// An invalid date, as a null certificate gives, is shown as "neuvedeno".
QString When(const QDateTime& time) {
  return time.isValid() ? QLocale(QLocale::Czech).toString(time.toLocalTime(), QStringLiteral("d. M. yyyy H:mm"))
                        : QStringLiteral("neuvedeno");
}

QString Joined(const QStringList& parts) {
  return parts.isEmpty() ? QStringLiteral("neuvedeno") : parts.join(QStringLiteral(", "));
}

}  // namespace

QString CertificateQuestion(const QString& server, const QSslCertificate& certificate) {
  // The strings go into one arg call, which replaces the markers in a single pass: a "%5" inside a
  // certificate's name stays as it is. Chained calls would substitute into it.
  return QStringLiteral(
             "Server %1 předložil certifikát, za který neručí nikdo, komu systém důvěřuje (například "
             "certifikát podepsaný sám sebou).\n\n"
             "Otisk SHA-256: %2\nSubjekt: %3\nVydavatel: %4\nPlatnost: od %5 do %6\n\n"
             "Ověřte otisk u správce serveru. Důvěřovat tomuto certifikátu pro %1? Odpověď si program zapamatuje; "
             "jiný certifikát od tohoto serveru pak odmítne.")
      .arg(server, CertificateFingerprint(certificate),
           Joined(certificate.subjectInfo(QSslCertificate::CommonName) +
                  certificate.subjectInfo(QSslCertificate::Organization)),
           Joined(certificate.issuerInfo(QSslCertificate::CommonName) +
                  certificate.issuerInfo(QSslCertificate::Organization)),
           When(certificate.effectiveDate()), When(certificate.expiryDate()));
}

void CertificatePrompt::Ask(const QString& server, const QSslCertificate& certificate, std::function<void()> trusted) {
  // The dropped question's callback is discarded with it and never runs.
  if (box_) return;
  auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Neověřený certifikát serveru"),
                              CertificateQuestion(server, certificate), QMessageBox::NoButton, parent_);
  box->setObjectName(QStringLiteral("CertificatePrompt"));
  // The names come from the server's certificate; plain text keeps markup in them from being
  // rendered.
  box->setTextFormat(Qt::PlainText);
  // Closing has to delete the box: a merely hidden one would keep box_ set and block later
  // questions.
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setWindowModality(Qt::NonModal);
  QPushButton* yes = box->addButton(QStringLiteral("&Důvěřovat"), QMessageBox::AcceptRole);
  yes->setObjectName(QStringLiteral("TrustCertificate"));
  QPushButton* no = box->addButton(QStringLiteral("&Nedůvěřovat"), QMessageBox::RejectRole);
  no->setObjectName(QStringLiteral("DistrustCertificate"));
  // Enter and Escape both lead to the refusing button, so trusting takes a deliberate choice.
  box->setDefaultButton(no);
  box->setEscapeButton(no);
  // The handler owns the callback, and with this object as context it is disconnected when the
  // prompt is destroyed.
  connect(box, &QMessageBox::buttonClicked, this, [yes, trusted = std::move(trusted)](QAbstractButton* clicked) {
    if (clicked == yes) RunGuarded(trusted);
  });
  // The question may open while the user types elsewhere (at log-on, say),
  // and the message box would press the button whose mnemonic letter is
  // typed: only Alt+letter, a click, or Tab and Space answer it.
  box->installEventFilter(this);
  // Key events go to the focused button first, so filtering the box alone would miss them.
  for (QAbstractButton* button : box->buttons()) button->installEventFilter(this);
  box_ = box;
  box->show();
}

bool CertificatePrompt::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress) {
    const auto* key = static_cast<QKeyEvent*>(event);
    // Shift is not among these modifiers, so a capital letter is swallowed like a small one.
    const bool bare = !(key->modifiers() & (Qt::AltModifier | Qt::ControlModifier | Qt::MetaModifier));
    if (bare && !key->text().isEmpty() && key->text().front().isLetterOrNumber()) return true;
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace kestrovia
