#pragma once
// The question whether to trust a server's certificate that nobody the
// system trusts vouches for: a box that does not hold the program, showing
// the fingerprint, subject and validity. One at a time: while it is open a
// second question is dropped (the connection it came from has ended, and
// "Připojit" asks again).
#include <QObject>
#include <QPointer>
#include <QSslCertificate>
#include <QString>
#include <QWidget>
#include <functional>

class QMessageBox;

namespace kestrovia {

// The question's text, in Czech, for `server` ("address:port").
QString CertificateQuestion(const QString& server, const QSslCertificate& certificate);

class CertificatePrompt : public QObject {
  Q_OBJECT
 public:
  explicit CertificatePrompt(QWidget* parent) : QObject(parent), parent_(parent) {}

  // `trusted` runs when the user answers yes; no answer does nothing.
  void Ask(const QString& server, const QSslCertificate& certificate, std::function<void()> trusted);
  bool Open() const { return !box_.isNull(); }

 protected:
  // Keeps the question from being answered by typing meant for another
  // window: a letter pressed without Alt does nothing.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QWidget* parent_;
  QPointer<QMessageBox> box_;
};

}  // namespace kestrovia
