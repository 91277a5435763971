#pragma once
// A listening socket on 127.0.0.1 with a system-chosen port that takes one
// client at a time, through which a window test plays the chat server by
// hand (the real server is kestrovia-server, src/server).
#include <QByteArray>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

#include "support/wait.h"

namespace kestrovia::testing {

class OneClientServer {
 public:
  OneClientServer() { listening_ = server_.listen(QHostAddress::LocalHost, 0); }
  bool Listening() const { return listening_; }
  quint16 Port() const { return server_.serverPort(); }

  // Takes the next connection; what the client sends from then on is in Received().
  bool Accept() {
    if (!WaitFor([this] { return server_.hasPendingConnections(); })) return false;
    peer_ = server_.nextPendingConnection();
    received_.clear();
    QObject::connect(peer_, &QTcpSocket::readyRead, peer_, [this, peer = peer_] {
      if (peer == peer_) received_ += peer->readAll();
    });
    return true;
  }
  bool HasPendingConnection() { return server_.hasPendingConnections(); }
  QTcpSocket* Peer() const { return peer_; }
  const QByteArray& Received() const { return received_; }
  void Send(const QByteArray& bytes) {
    peer_->write(bytes);
    peer_->flush();
  }

 private:
  QTcpServer server_;
  bool listening_ = false;
  QPointer<QTcpSocket> peer_;
  QByteArray received_;
};

}  // namespace kestrovia::testing
