#pragma once
// What the hostile-server and network-fault tests share: a server on
// 127.0.0.1 that streams floods as fast as the program takes them (holding
// little itself), a pulse that proves the event loop keeps turning, the
// process's memory, and the stored settings that point the program at a
// server.
#include <QElapsedTimer>
#include <QFile>
#include <QListView>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <utility>

#include "log/chat_log_view.h"
#include "main_window_fixtures.h"
#include "qt_text.h"

namespace kestrovia::testing {

// One field of /proc/self/status in bytes ("VmRSS", "VmHWM"); -1 when absent.
inline qint64 ProcStatusBytes(const char* field) {
  QFile status(QStringLiteral("/proc/self/status"));
  if (!status.open(QIODevice::ReadOnly)) return -1;
  const QByteArray prefix = QByteArray(field) + ':';
  for (const QByteArray& line : status.readAll().split('\n')) {
    if (line.startsWith(prefix)) return line.mid(prefix.size()).trimmed().split(' ').front().toLongLong() * 1024;
  }
  return -1;
}

inline qint64 ResidentBytes() { return ProcStatusBytes("VmRSS"); }

// Starts a new peak of resident memory (VmHWM) at the current size; false
// where the kernel does not offer it.
inline bool ResetResidentPeak() {
  QFile clear(QStringLiteral("/proc/self/clear_refs"));
  return clear.open(QIODevice::WriteOnly) && clear.write("5") == 1;
}

// A timer that keeps firing while a case runs. Each tick also samples the
// resident memory, so that a peak between two reads of VmHWM is seen even
// where VmHWM cannot be reset.
class Pulse {
 public:
  Pulse() {
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      ++ticks_;
      peak_ = std::max(peak_, ResidentBytes());
      longest_gap_ = std::max(longest_gap_, since_last_.restart());
    });
    timer_.start(5);
    since_last_.start();
  }
  // For the printed figures only: the longest time between two ticks.
  qint64 LongestGapMs() const { return longest_gap_; }
  int Ticks() const { return ticks_; }
  qint64 SampledPeak() const { return peak_; }
  void ResetPeak() {
    peak_ = ResidentBytes();
    longest_gap_ = 0;
    since_last_.restart();
  }

 private:
  QTimer timer_;
  int ticks_ = 0;
  qint64 peak_ = 0;
  QElapsedTimer since_last_;
  qint64 longest_gap_ = 0;
};

// Counts the events of one type that reach an object.
class EventCounter : public QObject {
 public:
  EventCounter(QObject* watched, QEvent::Type type) : type_(type) { watched->installEventFilter(this); }
  int Count() const { return count_; }

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == type_) ++count_;
    return false;
  }

 private:
  QEvent::Type type_;
  int count_ = 0;
};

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
  bool AllSent() const {
    return !streaming_ && trickled_ == trickle_.size() && peer_ && peer_->bytesToWrite() == 0;
  }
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

// Stored settings for `host` and `port`; a hidden start keeps the window in
// the tray.
inline std::shared_ptr<StoreRecord> StoredSettings(Bytes host, std::int32_t port, bool hidden = false) {
  auto record = std::make_shared<StoreRecord>();
  TOptions options;
  options.Nick = "anna";
  options.Address = std::move(host);
  options.Port = port;
  options.Color = 0x00FF00;
  options.StartMinimized = hidden;
  record->stored = options;
  return record;
}

inline QStringList UserListOf(const Program& program) {
  QStringList entries;
  const QAbstractItemModel* model = program.Find<QListView>("ListView1")->model();
  entries.reserve(model->rowCount());
  for (int row = 0; row < model->rowCount(); ++row) entries << model->index(row, 0).data().toString();
  return entries;
}

inline const IChatLogView& LogOf(const Program& program) { return program.form1->ChatLog(); }

inline QString LastLogLine(const Program& program) {
  const IChatLogView& log = LogOf(program);
  return log.LineCount() == 0 ? QString() : log.LineText(log.LineCount() - 1);
}

inline QStringList LogLines(const Program& program) {
  QStringList lines;
  const IChatLogView& log = LogOf(program);
  for (qsizetype i = 0; i < log.LineCount(); ++i) lines << log.LineText(i);
  return lines;
}

}  // namespace kestrovia::testing
