#pragma once
// What the tests' clients of the server share: the messages they receive,
// cut by the client's own decoder, waited for with a patience, and sending.
// Each client says how it reads and writes once (a plain socket, TLS), so
// that a test can run the same clients over either.
#include <chrono>
#include <deque>
#include <optional>
#include <vector>

#include "protocol/bytes.h"
#include "protocol/stream_decoder.h"
#include "support/server_process.h"

namespace kestrovia::server::testing {

// Milliseconds left until `deadline`, never below zero.
int RemainingMs(std::chrono::steady_clock::time_point deadline);

class MessageReader {
 public:
  virtual ~MessageReader() = default;

  // The next message, or nothing when none came in time or the server closed.
  std::optional<Bytes> Next(std::chrono::milliseconds patience = kPatience);
  // The messages up to, not including, `marker`; nothing when it did not
  // come in time.
  std::optional<std::vector<Bytes>> Until(BytesView marker, std::chrono::milliseconds patience = kPatience);
  // Reads and discards until the server closes the connection.
  bool WaitClosed();

 protected:
  enum class ReadResult { kData, kTimeout, kClosed };
  // Waits up to `timeout_ms` for bytes and feeds them to decoder_, whose
  // messages go to messages_.
  virtual ReadResult ReadOnce(int timeout_ms) = 0;

  StreamDecoder decoder_;
  std::deque<Bytes> messages_;
};

// A client of either listener.
class ChatClient : public MessageReader {
 public:
  virtual void Send(BytesView bytes) = 0;
  // Sends what the connection takes without waiting; returns how much that
  // was. What it did not take must be offered again first (TLS may hold a
  // record of it already).
  virtual std::size_t TrySend(BytesView bytes) = 0;
  virtual void Close() = 0;
  void Identify(BytesView nick);
  // Whether the server has closed the connection (or reset it) by now,
  // without waiting; what has arrived is kept for Next().
  bool ClosedByServer();
};

}  // namespace kestrovia::server::testing
