#pragma once
// One client's connection: reads cut into messages by the client decoder and
// handed on a bounded number per turn, and an output queue that never blocks
// the event loop and is written once per turn.
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>

#include "protocol/stream_decoder.h"
#include "server/client_stream.h"
#include "server/limits.h"
#include "server/output_queue.h"
#include "server/room_budget.h"
#include "server/token_bucket.h"

namespace kestrovia::server {

class Session;

// What a session reports to the server that owns it. OnClosed comes once,
// from a later turn of the event loop, so that no caller is in the middle of
// a loop over the sessions when one goes away.
class SessionEvents {
 public:
  // What became of a message: handled, or to be offered again at
  // `retry_at`, because the sender is over a budget (its own or the
  // room's); nothing more is read from it meanwhile.
  struct Verdict {
    bool handled = true;
    TokenBucket::Clock::time_point retry_at{};
  };
  virtual Verdict OnMessage(Session& session, BytesView message) = 0;
  // The session has output for this turn; the server calls WriteQueued()
  // and then CompleteTurnWrite() with its result, once.
  virtual void OnOutput(const std::shared_ptr<Session>& session) = 0;
  virtual void OnClosed(const std::shared_ptr<Session>& session, const std::string& reason) = 0;

 protected:
  ~SessionEvents() = default;
};

// Tokens a message costs from the sender's line budget (see kLineCostBytes).
inline double LineCost(BytesView message) { return 1.0 + static_cast<double>(message.size() / kLineCostBytes); }

// What the server keeps about the user behind a session.
struct UserState {
  using Clock = TokenBucket::Clock;
  UserState(const Limits& limits, Clock::time_point now)
      : connected_at(now), lines(limits.lines_per_second, limits.line_burst, now) {}

  Clock::time_point connected_at;
  std::optional<Bytes> nick;          // set once identified
  std::optional<Bytes> pending_nick;  // a rename that came too soon
  Clock::time_point next_rename{};
  std::uint64_t list_version = 0;  // the user list last queued to it
  TokenBucket lines;
  RoomWeight room;  // its lines to everybody of late
  // Those of its address prefix, shared with the prefix's other users.
  std::shared_ptr<RoomWeight> prefix_room;
  bool made_room = false;  // closed, unidentified, for a newcomer
  std::vector<std::pair<Bytes, Clock::time_point>> recent_call_ups;
  // When it was knocked on of late, oldest first (kCallUpsPerTarget at most).
  std::deque<Clock::time_point> knocked_at;
};

class Session : public std::enable_shared_from_this<Session> {
 public:
  // `read_buffer` is shared by every session: one thread reads one socket
  // at a time, and the decoder copies only what it must hold.
  // `stream` is bare TCP or TLS; a TLS session's handshake counts as time
  // before identification.
  Session(std::unique_ptr<ClientStream> stream, std::uint64_t id, asio::ip::address address, std::span<char> read_buffer,
          SessionEvents& events, const Limits& limits, std::shared_ptr<OutputBudget> budget);

  void Start();
  void Send(BytesView bytes);
  void SendUserList(const SharedMessage& list);
  // What one gathering write did: bytes taken by the socket, and its error
  // (would_block when it took nothing).
  using WriteResult = ClientStream::Result;
  // The turn's output goes out in two halves, so that the writes of one turn
  // can run side by side. WriteQueued() writes what is queued with one
  // gathering write and touches nothing but this session's socket and
  // queue, so it may run on any thread while the loop's thread waits;
  // nothing when the session is closed, waits for its socket already, or
  // has nothing queued. CompleteTurnWrite() acts on its result, on the
  // loop's thread.
  std::optional<WriteResult> WriteQueued();
  void CompleteTurnWrite(const std::optional<WriteResult>& result);
  // Idempotent; OnClosed follows later. `abort` resets the connection, so
  // that the kernel frees whatever it still holds for the client at once.
  void Close(std::string reason, bool abort = false);
  // Closes after `line`, written at once when nothing else waits to go out
  // (an unidentified connection has had only the request to identify).
  void CloseWithLine(BytesView line, std::string reason);

  bool IsOpen() const { return open_; }
  std::uint64_t Id() const { return id_; }
  const asio::ip::address& Address() const { return address_; }
  std::size_t OutputMemory() const { return output_.Memory(); }
  UserState& User() { return user_; }
  const UserState& User() const { return user_; }

 private:
  void ContinueHandshake();
  // Bytes one turn takes off the socket before the client has identified.
  std::size_t UnidentifiedReadBound() const;
  // Counts bytes received before identification; false when that is over
  // the cap and the session is closed.
  bool CountUnidentified(std::size_t received);
  // Calls `then` once the socket is ready as `wait` asks (at once for
  // kNone), unless the session has closed by then or the wait failed.
  template <typename Then>
  void WaitFor(ClientStream::Wait wait, Then then);
  void WaitReadable();
  void OnReadable(const asio::error_code& error);
  void HandleInbox();
  // Asks the server, once a turn, to write this session's output.
  void AskForFlush();
  // Drops what was written; closes on an error; waits for the socket when
  // output remains.
  void ConsumeWritten(const std::optional<WriteResult>& result);
  void WriteWhenReady(ClientStream::Wait wait);
  asio::ip::tcp::socket& Socket() { return stream_->Socket(); }

  std::unique_ptr<ClientStream> stream_;
  std::uint64_t id_;
  asio::ip::address address_;
  std::span<char> read_buffer_;
  SessionEvents& events_;
  const Limits& limits_;
  StreamDecoder decoder_;
  UserState user_;
  bool open_ = true;
  bool handshaking_ = true;

  std::size_t unidentified_read_ = 0;  // bytes read before identification
  // Messages cut from the last read and not yet handled, end to end.
  Bytes inbox_;
  std::vector<std::uint32_t> inbox_ends_;
  std::size_t inbox_next_ = 0;
  asio::steady_timer budget_wait_;

  OutputQueue output_;
  bool waiting_writable_ = false;  // the socket took less than all
  bool flush_asked_ = false;       // in the server's list for this turn
};

}  // namespace kestrovia::server
