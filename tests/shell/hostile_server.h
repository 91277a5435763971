#pragma once
// A server on 127.0.0.1 for the hostile-server and network-fault tests: it
// streams floods as fast as the program takes them (holding little itself),
// trickles bytes at its own pace and can stop reading; and the floods it
// streams.
#include <QByteArray>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <utility>

#include "support/wait.h"

namespace kestrovia::testing {

// A chat server that does what the test tells it, one client at a time.
class HostileServer {
 public:
  // Produces the next piece of a stream; an empty piece ends it.
  using NextPiece = std::function<QByteArray()>;

  explicit HostileServer(quint16 port = 0) { listening_ = server_.listen(QHostAddress::LocalHost, port); }
  bool Listening() const { return listening_; }
  quint16 Port() const { return server_.serverPort(); }
  bool HasPendingConnection() { return server_.hasPendingConnections(); }
  void Close() { server_.close(); }

  // Takes the next connection; what the client sends from then on is
  // collected in Received() unless reading is stopped.
  bool Accept() {
    if (!WaitFor([this] { return server_.hasPendingConnections(); })) return false;
    peer_ = server_.nextPendingConnection();
    peer_->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    received_.clear();
    QTcpSocket* peer = peer_;
    QObject::connect(peer, &QTcpSocket::bytesWritten, peer, [this] { TopUp(); });
    QObject::connect(peer, &QTcpSocket::readyRead, peer, [this, peer] {
      if (peer == peer_ && !stopped_reading_) received_ += peer->readAll();
    });
    return true;
  }
  QTcpSocket* Peer() const { return peer_; }

  void Send(const QByteArray& bytes) {
    peer_->write(bytes);
    peer_->flush();
    sent_ += bytes.size();
  }

  // Writes the pieces as the network takes them: never more than a few
  // pieces wait in this process, so a flood of 100 MiB costs the server
  // side almost nothing and what the test measures is the program.
  void Stream(NextPiece next) {
    next_ = std::move(next);
    streaming_ = true;
    TopUp();
  }
  // Everything written, streamed and trickled has gone to the network.
  bool AllSent() const { return !streaming_ && trickled_ == trickle_.size() && peer_ && peer_->bytesToWrite() == 0; }
  // Every byte handed to the network so far, for the printed figures.
  qint64 SentBytes() const { return sent_; }

  // One byte per tick of a timer on this side: the server's own pace.
  void Trickle(const QByteArray& bytes, int interval_ms) {
    trickle_ = bytes;
    trickled_ = 0;
    QObject::connect(&trickle_timer_, &QTimer::timeout, [this] {
      if (trickled_ == trickle_.size() || !peer_) {
        trickle_timer_.stop();
        return;
      }
      Send(trickle_.mid(trickled_++, 1));
    });
    trickle_timer_.start(interval_ms);
  }

  // A socket stops taking bytes from the network once its buffer is full;
  // with a tiny buffer that nobody reads the client's sends back up.
  void StopReading() {
    stopped_reading_ = true;
    peer_->setReadBufferSize(16);
  }
  void ResumeReading() {
    stopped_reading_ = false;
    peer_->setReadBufferSize(0);
    received_ += peer_->readAll();
  }
  const QByteArray& Received() const { return received_; }

 private:
  static constexpr qint64 kLowWater = 1 << 20;

  void TopUp() {
    while (streaming_ && peer_ && peer_->bytesToWrite() < kLowWater) {
      const QByteArray piece = next_();
      if (piece.isEmpty()) {
        streaming_ = false;
        next_ = nullptr;
      } else {
        peer_->write(piece);
        sent_ += piece.size();
      }
    }
  }

  QTcpServer server_;
  bool listening_ = false;
  QPointer<QTcpSocket> peer_;
  NextPiece next_;
  bool streaming_ = false;
  QByteArray trickle_;
  qsizetype trickled_ = 0;
  QTimer trickle_timer_;
  QByteArray received_;
  bool stopped_reading_ = false;
  qint64 sent_ = 0;
};

// `total` bytes in pieces of 64 KiB from a seeded generator, each byte
// drawn from `alphabet` (all 256 bytes when it is empty).
inline HostileServer::NextPiece RandomBytes(qint64 total, std::uint64_t seed, QByteArray alphabet = {}) {
  auto engine = std::make_shared<std::mt19937_64>(seed);
  auto left = std::make_shared<qint64>(total);
  return [engine, left, alphabet] {
    const qint64 size = std::min<qint64>(*left, 64 * 1024);
    *left -= size;
    QByteArray piece(size, Qt::Uninitialized);
    char* out = piece.data();
    for (qint64 i = 0; i < size; i += 8) {
      std::uint64_t word = (*engine)();
      for (qint64 j = i; j < std::min(size, i + 8); ++j, word >>= 8) {
        const auto byte = static_cast<unsigned char>(word);
        out[j] = alphabet.isEmpty() ? static_cast<char>(byte) : alphabet[byte % alphabet.size()];
      }
    }
    return piece;
  };
}

// `head`, then `body` repeated for `total` bytes more.
inline HostileServer::NextPiece Repeated(QByteArray head, QByteArray body, qint64 total) {
  auto left = std::make_shared<qint64>(total);
  auto head_left = std::make_shared<QByteArray>(std::move(head));
  QByteArray block;
  while (block.size() < 64 * 1024) block += body;
  return [=] {
    if (!head_left->isEmpty()) return std::exchange(*head_left, QByteArray());
    const qint64 size = std::min<qint64>(*left, block.size());
    *left -= size;
    return block.left(size);
  };
}

}  // namespace kestrovia::testing
