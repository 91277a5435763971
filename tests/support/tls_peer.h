#pragma once
// TLS for the tests: certificates made at test time by the openssl command
// in a temporary folder, and a peer on 127.0.0.1 with a system-chosen port
// that presents one of them and records what it decrypted.
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QProcess>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QStringList>
#include <QTemporaryDir>

namespace kestrovia::testing {

struct TestCertificate {
  QSslCertificate certificate;
  QSslKey key;
};

class TestCertificates {
 public:
  bool Valid() const { return dir_.isValid(); }

  // A self-signed certificate, for 127.0.0.1 and localhost unless told.
  TestCertificate SelfSigned(const QString& name, const QString& alt_names = "IP:127.0.0.1,DNS:localhost") {
    const QString base = dir_.filePath(name);
    Run({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
         base + ".key", "-out", base + ".pem", "-days", "30", "-subj", "/CN=" + name, "-addext",
         "subjectAltName=" + alt_names});
    return Load(base);
  }
  // A certificate authority, and a certificate it signs for `alt_names`
  // ("IP:127.0.0.1" or "DNS:other.example").
  QSslCertificate Authority() {
    if (!QFile::exists(dir_.filePath("ca.pem"))) {
      Run({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
           dir_.filePath("ca.key"), "-out", dir_.filePath("ca.pem"), "-days", "30", "-subj", "/CN=Kestrovia Test CA",
           "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign"});
    }
    return Load(dir_.filePath("ca")).certificate;
  }
  // Signed by the authority for 127.0.0.1, valid only through 2020.
  TestCertificate Expired(const QString& name) {
    Authority();
    const QString base = dir_.filePath(name);
    Run({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", base + ".key", "-out",
         base + ".csr", "-subj", "/CN=" + name});
    Write(base + ".cnf", "[ca]\ndefault_ca=d\n[d]\ndatabase=" + base + ".index\nnew_certs_dir=" + dir_.path() +
                             "\nserial=" + base +
                             ".serial\ndefault_md=sha256\npolicy=p\nunique_subject=no\n[p]\ncommonName=supplied\n");
    Write(base + ".index", "");
    Write(base + ".serial", "01\n");
    Write(base + ".ext", "subjectAltName=IP:127.0.0.1\n");
    Run({"ca", "-batch", "-config", base + ".cnf", "-in", base + ".csr", "-out", base + ".pem", "-startdate",
         "20200101000000Z", "-enddate", "20201231000000Z", "-extfile", base + ".ext", "-notext", "-keyfile",
         dir_.filePath("ca.key"), "-cert", dir_.filePath("ca.pem")});
    return Load(base);
  }
  TestCertificate SignedFor(const QString& name, const QString& alt_names) {
    Authority();
    const QString base = dir_.filePath(name);
    Run({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", base + ".key", "-out",
         base + ".csr", "-subj", "/CN=" + name});
    QFile extensions(base + ".ext");
    if (extensions.open(QIODevice::WriteOnly))
      extensions.write(("subjectAltName=" + alt_names + "\nbasicConstraints=CA:FALSE\n").toLatin1());
    extensions.close();
    Run({"x509", "-req", "-in", base + ".csr", "-CA", dir_.filePath("ca.pem"), "-CAkey", dir_.filePath("ca.key"),
         "-CAcreateserial", "-days", "30", "-out", base + ".pem", "-extfile", base + ".ext"});
    return Load(base);
  }

 private:
  void Run(const QStringList& arguments) {
    QProcess openssl;
    openssl.setProcessChannelMode(QProcess::MergedChannels);  // its chatter is not the test's
    openssl.start(QStringLiteral("openssl"), arguments);
    openssl.waitForFinished(60000);
  }
  static void Write(const QString& path, const QString& text) {
    QFile file(path);
    if (file.open(QIODevice::WriteOnly)) file.write(text.toLatin1());
  }
  static TestCertificate Load(const QString& base) {
    TestCertificate made;
    QFile pem(base + ".pem");
    if (pem.open(QIODevice::ReadOnly)) made.certificate = QSslCertificate(&pem, QSsl::Pem);
    QFile key(base + ".key");
    if (key.open(QIODevice::ReadOnly)) made.key = QSslKey(&key, QSsl::Ec, QSsl::Pem);
    return made;
  }

  QTemporaryDir dir_;
};

// Takes one connection at a time and keeps what came through the tunnel.
class TlsPeer {
 public:
  explicit TlsPeer(const TestCertificate& presented) {
    Present(presented);
    QObject::connect(&server_, &QTcpServer::pendingConnectionAvailable, &server_, [this] {
      auto* socket = qobject_cast<QSslSocket*>(server_.nextPendingConnection());
      if (!socket) return;
      if (socket_) socket_->abort();
      socket_ = socket;
      received.clear();
      ++handshakes;  // pending only once its handshake is done
      QObject::connect(socket, &QIODevice::readyRead, socket, [this, socket] { received += socket->readAll(); });
    });
    server_.listen(QHostAddress::LocalHost, 0);
  }
  // The certificate the next handshakes present.
  void Present(const TestCertificate& presented) {
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setLocalCertificate(presented.certificate);
    tls.setPrivateKey(presented.key);
    tls.setPeerVerifyMode(QSslSocket::VerifyNone);
    server_.setSslConfiguration(tls);
  }
  quint16 Port() const { return server_.serverPort(); }
  bool Listening() const { return server_.isListening(); }
  QSslSocket* Socket() const { return socket_; }

  QByteArray received;  // decrypted, of the latest connection
  int handshakes = 0;   // completed

 private:
  QSslServer server_;
  QPointer<QSslSocket> socket_;
};

}  // namespace kestrovia::testing
