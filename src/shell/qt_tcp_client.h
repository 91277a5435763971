#pragma once
// The chat connection's TCP client over QTcpSocket: asynchronous connect and
// name lookup (name_lookup.h, which the exit never waits for), each of the
// host's addresses tried in turn, events on the UI thread only, sends queued
// without blocking.
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTcpSocket>

#include "connection/tcp_client.h"

namespace kestrovia {

class QtTcpClient : public QObject, public ITcpClient {
  Q_OBJECT
 public:
  explicit QtTcpClient(QObject* parent = nullptr);
  ~QtTcpClient() override;

  // Receives the events; errors escaping them are caught and discarded.
  void SetEvents(ITcpClientEvents* events) { events_ = events; }

  void SetHost(const Bytes& host) override;
  void SetPort(const Bytes& port) override;
  void SetActive(bool active) override;
  bool Active() const override { return active_; }
  TTCPClientState State() const override { return state_; }
  Bytes TakeReceived() override;
  void Send(BytesView data) override;

  Bytes Host() const { return host_; }
  Bytes Port() const { return port_; }

  // Bytes the socket takes from the network per data event; the rest waits
  // in the system's buffers, so one flood cannot hold the event loop.
  static constexpr qint64 kReadChunk = 64 * 1024;

 private:
  void StartAttempt();
  void ConnectToNextAddress();
  void ReleaseSocket();
  void ChangeState(TTCPClientState next);
  void RaiseDataAvailable();
  template <class Handler>
  void Raise(const char* event, Handler&& handler);
  void OnSocketStateChanged(QAbstractSocket::SocketState socket_state);

  QPointer<QTcpSocket> socket_;
  // The current attempt's lookup: deleting it drops the answer.
  QPointer<QObject> lookup_;
  QList<QHostAddress> addresses_left_;
  quint16 port_number_ = 0;
  ITcpClientEvents* events_ = nullptr;
  quint64 attempt_ = 0;  // tells a stale queued failure from the current attempt
  Bytes host_ = "localhost";
  Bytes port_ = "4555";
  bool active_ = false;
  TTCPClientState state_ = csClosed;
};

}  // namespace kestrovia
