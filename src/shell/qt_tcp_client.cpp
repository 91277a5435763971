#include "qt_tcp_client.h"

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

QtTcpClient::QtTcpClient(QObject* parent) : QObject(parent) {}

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
  auto* socket = new QTcpSocket(this);
  socket->setReadBufferSize(kReadChunk);
  connect(socket, &QTcpSocket::readyRead, this, &QtTcpClient::RaiseDataAvailable);
  connect(socket, &QAbstractSocket::stateChanged, this, &QtTcpClient::OnSocketStateChanged);
  socket_ = socket;
  socket->connectToHost(addresses_left_.takeFirst(), port_number_);
}

void QtTcpClient::ReleaseSocket() {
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
  if (!socket_ || socket_->state() != QAbstractSocket::ConnectedState) return;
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
  if (socket_state == QAbstractSocket::ConnectedState) {
    ChangeState(csConnected);
  } else if (socket_state == QAbstractSocket::UnconnectedState && state_ == csConnecting &&
             !addresses_left_.isEmpty()) {
    // This address would not take the connection: the next one may.
    QTimer::singleShot(0, this, [this, attempt = attempt_] {
      if (attempt == attempt_ && state_ == csConnecting) ConnectToNextAddress();
    });
  } else if (socket_state == QAbstractSocket::UnconnectedState && state_ != csClosed) {
    // Refused, not found, reset or closed by the server. The socket stays
    // until the next activation so that what it received can still be taken.
    ChangeState(csClosed);
  }
}

}  // namespace kestrovia
