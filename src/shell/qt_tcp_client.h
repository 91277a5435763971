#pragma once
// The chat connection's TCP client over QTcpSocket: asynchronous connect and
// name lookup (name_lookup.h, which the exit never waits for), each of the
// host's addresses tried in turn, events on the UI thread only, sends queued
// without blocking. With TLS the socket is a QSslSocket (TLS 1.2 or later,
// the system's trust store, the host name checked) and a connection counts
// as made only once it is encrypted: nothing is written before.
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSslCertificate>
#include <QSslError>
#include <QTcpSocket>
#include <QTimer>

#include "certificate_trust.h"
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
  // Accepted while inactive, like the host and port: with `trust`, the next
  // activation connects over TLS and asks it about the certificate;
  // nullptr connects in plain text.
  void SetTls(CertificateTrust* trust) { trust_ = trust; }
  bool Tls() const { return trust_ != nullptr; }
  // "address:port" as given: what a trusted certificate is remembered for.
  QString ServerName() const;

  // How long a TLS handshake may take once the TCP connection is made.
  static constexpr int kHandshakeTimeoutMs = 15000;
  // Bytes the socket takes from the network per data event; the rest waits
  // in the system's buffers, so one flood cannot hold the event loop.
  static constexpr qint64 kReadChunk = 64 * 1024;

 signals:
  // The attempt ended over TLS: its certificate or its handshake. The text is
  // for the user.
  void TlsRefused(const QString& message);
  // The attempt ended at a certificate nobody vouches for and the user has
  // not trusted for this server; trusting it and connecting again gets on.
  void CertificateUnknown(const QString& server, const QSslCertificate& certificate);

 private:
  void StartAttempt();
  void ConnectToNextAddress();
  void ReleaseSocket();
  void ChangeState(TTCPClientState next);
  void RaiseDataAvailable();
  template <class Handler>
  void Raise(const char* event, Handler&& handler);
  void OnSocketStateChanged(QAbstractSocket::SocketState socket_state);
  QTcpSocket* NewTlsSocket();
  void OnSslErrors(const QList<QSslError>& errors);
  void OnEncrypted();
  void OnHandshakeFailed();
  void OnHandshakeTimeout();
  // Ends the attempt over TLS: no other address is tried.
  void RefuseTls(const QString& message);

  QPointer<QTcpSocket> socket_;
  // The current attempt's lookup: deleting it drops the answer.
  QPointer<QObject> lookup_;
  QList<QHostAddress> addresses_left_;
  quint16 port_number_ = 0;
  ITcpClientEvents* events_ = nullptr;
  CertificateTrust* trust_ = nullptr;
  QTimer handshake_timer_;
  // The current socket's TLS end was already told; its errors say no more.
  bool tls_end_told_ = false;
  quint64 attempt_ = 0;  // tells a stale queued failure from the current attempt
  Bytes host_ = "localhost";
  Bytes port_ = "4555";
  bool active_ = false;
  TTCPClientState state_ = csClosed;
};

}  // namespace kestrovia
