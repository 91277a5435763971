#pragma once
// One client's connection: reads cut into messages by the client decoder,
// and an output queue that never blocks the event loop.
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include <asio/ip/tcp.hpp>

#include "protocol/stream_decoder.h"

namespace kestrovia::server {

class Session;

// A message built once and queued for any number of clients.
using SharedMessage = std::shared_ptr<const Bytes>;

// What a session reports to the server that owns it. OnMessage may be called
// for a session that is closed meanwhile; OnClosed comes once, from a later
// turn of the event loop, so that no caller is in the middle of a loop over
// the sessions when one goes away.
class SessionEvents {
 public:
  virtual void OnMessage(Session& session, BytesView message) = 0;
  virtual void OnClosed(const std::shared_ptr<Session>& session, const std::string& reason) = 0;

 protected:
  ~SessionEvents() = default;
};

class Session : public std::enable_shared_from_this<Session> {
 public:
  // A client that lets more than this wait for it is not reading; it is
  // dropped instead of holding memory and time that the others need.
  static constexpr std::size_t kOutputLimit = std::size_t{1} << 20;

  // `read_buffer` is shared by every session: one thread reads one socket
  // at a time, and the decoder copies only what it must hold.
  Session(asio::ip::tcp::socket socket, std::uint64_t id, std::span<char> read_buffer, SessionEvents& events);

  void Start();
  // Writes at once as much as the socket takes; the rest waits in order.
  void Send(const SharedMessage& message);
  // A newer list makes an older one that has not started going out useless,
  // so it takes that one's place instead of queueing behind it.
  void SendUserList(const SharedMessage& list);
  // Idempotent; OnClosed follows later.
  void Close(std::string reason);

  bool open() const { return open_; }
  std::uint64_t id() const { return id_; }
  const std::optional<Bytes>& nick() const { return nick_; }
  void set_nick(Bytes nick) { nick_ = std::move(nick); }

 private:
  struct Pending {
    SharedMessage bytes;
    std::size_t offset;  // bytes of it already written
  };

  void WaitReadable();
  void OnReadable(const asio::error_code& error);
  void WaitWritable();
  void OnWritable(const asio::error_code& error);
  void Queue(const SharedMessage& message, std::size_t written);
  void PopWritten(std::size_t written);

  asio::ip::tcp::socket socket_;
  std::uint64_t id_;
  std::span<char> read_buffer_;
  SessionEvents& events_;
  StreamDecoder decoder_;
  StreamDecoder::Sink sink_;
  std::optional<Bytes> nick_;
  bool open_ = true;

  std::deque<Pending> queue_;
  std::size_t queued_bytes_ = 0;
  // Entries are numbered in the order queued; the front one is front_seq_.
  std::uint64_t front_seq_ = 0;
  std::optional<std::uint64_t> queued_list_seq_;
};

}  // namespace kestrovia::server
