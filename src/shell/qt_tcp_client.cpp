#include "qt_tcp_client.h"

#include <QSslConfiguration>
#include <QSslSocket>
#include <QTimer>
#include <charconv>
#include <exception>
#include <stdexcept>

#include "name_lookup.h"
#include "qt_text.h"
#include "shell_log.h"

namespace kestrovia {
namespace {

// A port is decimal text in 0..65535; anything else cannot be connected to.
bool ParsePort(const Bytes& text, quint16& port) {
  unsigned value = 0;
  const auto* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (ec != std::errc() || ptr != end || text.empty() || value > 65535) return false;
  port = static_cast<quint16>(value);
  return true;
}

}  // namespace

QtTcpClient::QtTcpClient(QObject* parent) : QObject(parent) {
  handshake_timer_.setSingleShot(true);
  handshake_timer_.setInterval(kHandshakeTimeoutMs);
  connect(&handshake_timer_, &QTimer::timeout, this, &QtTcpClient::OnHandshakeTimeout);
}

QtTcpClient::~QtTcpClient() {
  // Going away with the window: nothing is raised any more.
  events_ = nullptr;
  active_ = false;
  if (socket_) {
    socket_->disconnect(this);
    socket_->abort();
  }
}

void QtTcpClient::SetHost(const Bytes& host) { host_ = host; }
QString QtTcpClient::ServerName() const { return ToQString(host_) + QLatin1Char(':') + ToQString(port_); }
void QtTcpClient::SetPort(const Bytes& port) { port_ = port; }

void QtTcpClient::SetActive(bool active) {
  if (active == active_) return;
  if (active) {
    active_ = true;
    ChangeState(csConnecting);
    if (host_.empty()) throw std::runtime_error("Host not set");
    StartAttempt();
    return;
  }
  // The close is reported while Active still reads true.
  ReleaseSocket();
  ++attempt_;
  delete lookup_;
  addresses_left_.clear();
  ChangeState(csClosed);
  active_ = false;
}

void QtTcpClient::StartAttempt() {
  const quint64 attempt = ++attempt_;
  quint16 port = 0;
  if (!ParsePort(port_, port)) {
    // Fails later, the way a refused connection does.
    QTimer::singleShot(0, this, [this, attempt] {
      if (attempt == attempt_ && state_ == csConnecting) ChangeState(csClosed);
    });
    return;
  }
  port_number_ = port;
  delete lookup_;
  lookup_ = new QObject(this);
  LookUpHost(ToQString(host_), lookup_, [this, attempt](QList<QHostAddress> addresses) {
    lookup_->deleteLater();
    if (attempt != attempt_ || state_ != csConnecting) return;
    addresses_left_ = std::move(addresses);
    ConnectToNextAddress();
  });
}

void QtTcpClient::ConnectToNextAddress() {
  ReleaseSocket();
  if (addresses_left_.isEmpty()) {
    ChangeState(csClosed);  // not found, or refused at every address
    return;
  }
  if (trust_ && !QSslSocket::supportsSsl()) {
    // Never plain text instead: the attempt ends here.
    RefuseTls(QStringLiteral("Šifrované spojení se serverem %1 nelze navázat: chybí knihovna TLS (%2).")
                  .arg(ServerName(), QSslSocket::sslLibraryBuildVersionString()));
    ChangeState(csClosed);
    return;
  }
  QTcpSocket* socket = trust_ ? NewTlsSocket() : new QTcpSocket(this);
  socket->setReadBufferSize(kReadChunk);
  connect(socket, &QTcpSocket::readyRead, this, &QtTcpClient::RaiseDataAvailable);
  connect(socket, &QAbstractSocket::stateChanged, this, &QtTcpClient::OnSocketStateChanged);
  socket_ = socket;
  tls_end_told_ = false;
  const QHostAddress address = addresses_left_.takeFirst();
  if (auto* tls = qobject_cast<QSslSocket*>(socket)) {
    // To the address looked up, with the certificate checked against the
    // name the user gave.
    tls->connectToHostEncrypted(address.toString(), port_number_, ToQString(host_));
  } else {
    socket->connectToHost(address, port_number_);
  }
}

QTcpSocket* QtTcpClient::NewTlsSocket() {
  auto* socket = new QSslSocket(this);
  QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
  tls.setProtocol(QSsl::TlsV1_2OrLater);
  tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
  socket->setSslConfiguration(tls);
  connect(socket, &QSslSocket::sslErrors, this, &QtTcpClient::OnSslErrors);
  connect(socket, &QSslSocket::encrypted, this, &QtTcpClient::OnEncrypted);
  return socket;
}

void QtTcpClient::OnEncrypted() {
  handshake_timer_.stop();
  auto* socket = qobject_cast<QSslSocket*>(socket_.data());
  if (!socket || !trust_) return;
  // A certificate the trust store vouches for raises no sslErrors, so the
  // one remembered for this server is held against it here, before anything
  // is written: a CA the system trusts does not replace the user's choice.
  const CertificateVerdict verdict =
      trust_->Judge(ServerName(), socket->sslHandshakeErrors(), socket->peerCertificate());
  if (verdict.kind != CertificateVerdict::Kind::kAccept) {
    RefuseTls(verdict.kind == CertificateVerdict::Kind::kRefuse
                  ? verdict.refusal
                  : QStringLiteral("Certifikát serveru %1 nebyl přijat, spojení nenavázáno.").arg(ServerName()));
    socket->abort();
    return;
  }
  ChangeState(csConnected);
}

void QtTcpClient::OnSslErrors(const QList<QSslError>& errors) {
  auto* socket = qobject_cast<QSslSocket*>(socket_.data());
  if (!socket || !trust_) return;
  const QSslCertificate certificate = socket->peerCertificate();
  const CertificateVerdict verdict = trust_->Judge(ServerName(), errors, certificate);
  switch (verdict.kind) {
    case CertificateVerdict::Kind::kAccept:
      socket->ignoreSslErrors(errors);  // exactly these: any other still ends the handshake
      return;
    case CertificateVerdict::Kind::kAsk:
      // Not ignored, so the handshake ends here; the answer comes at leisure
      // and a trusted certificate is taken at the next attempt.
      tls_end_told_ = true;
      addresses_left_.clear();
      emit CertificateUnknown(ServerName(), certificate);
      return;
    case CertificateVerdict::Kind::kRefuse:
      RefuseTls(verdict.refusal);
      return;
  }
}

void QtTcpClient::OnHandshakeFailed() {
  // Only a connection that was made and then ended before it was encrypted
  // is TLS's doing; a refused or unreachable address fails as in plain text.
  if (tls_end_told_ || state_ != csConnecting) return;
  RefuseTls(QStringLiteral("Šifrované spojení se serverem %1 se nepodařilo navázat (%2). Naslouchá tam server "
                           "s TLS?")
                .arg(ServerName(), socket_ ? socket_->errorString() : QString()));
}

void QtTcpClient::OnHandshakeTimeout() {
  if (tls_end_told_ || state_ != csConnecting || !socket_) return;
  RefuseTls(
      QStringLiteral("Server %1 nedokončil šifrované spojení včas. Naslouchá tam server s TLS?").arg(ServerName()));
  socket_->abort();
}

void QtTcpClient::RefuseTls(const QString& message) {
  tls_end_told_ = true;
  addresses_left_.clear();
  emit TlsRefused(message);
}

void QtTcpClient::ReleaseSocket() {
  handshake_timer_.stop();
  if (!socket_) return;
  QTcpSocket* socket = socket_;
  socket_ = nullptr;
  socket->disconnect(this);
  if (socket->state() == QAbstractSocket::ConnectedState && socket->bytesToWrite() > 0) {
    // What is queued still goes out; the socket closes and goes by itself.
    connect(socket, &QAbstractSocket::disconnected, socket, &QObject::deleteLater);
    socket->disconnectFromHost();
    return;
  }
  socket->abort();
  socket->deleteLater();
}

Bytes QtTcpClient::TakeReceived() {
  if (!socket_) return {};
  const QByteArray data = socket_->readAll();
  return Bytes(data.constData(), static_cast<std::size_t>(data.size()));
}

void QtTcpClient::Send(BytesView data) {
  // Before csConnected a TLS socket may be connected but not yet encrypted.
  if (!socket_ || state_ != csConnected || socket_->state() != QAbstractSocket::ConnectedState) return;
  socket_->write(data.data(), static_cast<qint64>(data.size()));
}

// Errors escaping the handlers of network events are discarded; the trace
// keeps them.
template <class Handler>
void QtTcpClient::Raise(const char* event, Handler&& handler) {
  try {
    handler();
  } catch (const std::exception& error) {
    qCDebug(ShellLog) << "handler of the" << event << "failed:" << error.what();
  } catch (...) {
    qCDebug(ShellLog) << "handler of the" << event << "failed";
  }
}

void QtTcpClient::ChangeState(TTCPClientState next) {
  if (next == state_) return;
  const TTCPClientState old = state_;
  state_ = next;
  if (!events_) return;
  Raise("state change", [&] { events_->OnStateChange(old, next); });
}

void QtTcpClient::RaiseDataAvailable() {
  if (events_) Raise("data event", [this] { events_->OnDataAvailable(); });
}

void QtTcpClient::OnSocketStateChanged(QAbstractSocket::SocketState socket_state) {
  const bool was_handshaking = handshake_timer_.isActive();
  if (socket_state == QAbstractSocket::UnconnectedState) handshake_timer_.stop();
  if (socket_state == QAbstractSocket::ConnectedState) {
    if (trust_) {
      handshake_timer_.start();  // connected over TCP; encrypted() makes it count
    } else {
      ChangeState(csConnected);
    }
    return;
  }
  if (socket_state != QAbstractSocket::UnconnectedState) return;
  if (was_handshaking) OnHandshakeFailed();
  if (state_ == csConnecting && !addresses_left_.isEmpty()) {
    // This address would not take the connection: the next one may.
    QTimer::singleShot(0, this, [this, attempt = attempt_] {
      if (attempt == attempt_ && state_ == csConnecting) ConnectToNextAddress();
    });
  } else if (state_ != csClosed) {
    // Refused, not found, reset or closed by the server. The socket stays
    // until the next activation so that what it received can still be taken.
    ChangeState(csClosed);
  }
}

}  // namespace kestrovia
