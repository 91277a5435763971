#pragma once
// The chat server: accepts clients, asks each to identify, keeps the list of
// identified users, relays chat lines and call-ups between them. Everything
// runs on one event loop; no call blocks, and no turn of the loop does more
// than a bounded amount of work for any one client.
#include <array>
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <unordered_map>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>

#include "server/admission.h"
#include "server/flush_scheduler.h"
#include "server/limits.h"
#include "server/log.h"
#include "server/room_budget.h"
#include "server/roster.h"
#include "server/session.h"
#include "server/throttled_log.h"
#include "server/tls_context.h"
#include "server/user_list_broadcaster.h"

namespace kestrovia::server {

// A socket that listens, as the server opens it: bound at once, so that a
// port in use or an address foreign to this machine is reported before
// anything runs; throws std::system_error then.
asio::ip::tcp::acceptor Listen(asio::io_context& io, const asio::ip::tcp::endpoint& endpoint, const Limits& limits);

class ChatServer final : private SessionEvents {
 public:
  // Binds and listens at once, so that a port in use or an address foreign
  // to this machine is reported before anything runs; throws
  // std::system_error then.
  ChatServer(asio::io_context& io, const asio::ip::tcp::endpoint& endpoint, const Limits& limits, Log& log);
  // Serves on a socket that already listens, such as one the service
  // manager handed over.
  ChatServer(asio::io_context& io, asio::ip::tcp::acceptor listening, const Limits& limits, Log& log);
  ChatServer(const ChatServer&) = delete;
  ChatServer& operator=(const ChatServer&) = delete;
  ~ChatServer();

  // A second listener, whose connections start with a TLS handshake made
  // with `tls` (which must outlive the server); before Start(). Its clients
  // join the same room under the same limits.
  void AddTlsListener(asio::ip::tcp::acceptor listening, TlsContext& tls);

  asio::ip::tcp::endpoint LocalEndpoint() const { return listeners_.front().acceptor.local_endpoint(); }
  void Start();
  // Stops accepting and closes every client; the event loop then runs dry.
  void Stop();

 private:
  using Clock = UserState::Clock;

  struct Listener {
    asio::ip::tcp::acceptor acceptor;
    TlsContext* tls = nullptr;  // none: bare TCP
    asio::steady_timer retry;
    bool failing = false;
  };
  void Accept(Listener& listener);
  void OnAccepted(Listener& listener, const asio::error_code& error, asio::ip::tcp::socket socket);
  void Refuse(asio::ip::tcp::socket& socket, const asio::ip::address& address, const Admission::Decision& decision);
  void MakeRoom(std::uint64_t id);

  Verdict OnMessage(Session& session, BytesView message) override;
  void OnOutput(const std::shared_ptr<Session>& session) override;
  void OnClosed(const std::shared_ptr<Session>& session, const std::string& reason) override;

  void Identify(Session& session, BytesView claimed_nick);
  void ApplyNick(Session& session, BytesView claimed_nick);
  void Relay(const Session& sender, std::int32_t color, BytesView text);
  void WeighRoom(Clock::time_point now);
  std::shared_ptr<RoomWeight> PrefixRoomWeight(const asio::ip::address& address);
  void CallUp(Session& sender, BytesView target);

  void DropLargestQueues();
  void Tick();

  const Limits& limits_;
  Log& log_;
  std::list<Listener> listeners_;
  asio::steady_timer tick_timer_;
  bool stopping_ = false;
  std::uint64_t next_id_ = 1;
  Admission admission_;
  ThrottledLog refusals_;
  // A crowd that reconnects as fast as it is closed would fill the log
  // with a line per connection: beyond a burst a second they are counted.
  ThrottledLog connects_;
  ThrottledLog made_room_;
  ThrottledLog identifies_;
  ThrottledLog disconnects_;
  RoomBudget room_;
  // The room's weight of each address prefix that has identified users.
  std::unordered_map<asio::ip::address, std::shared_ptr<RoomWeight>> prefix_rooms_;

  std::shared_ptr<OutputBudget> output_budget_;
  std::unordered_map<std::uint64_t, std::shared_ptr<Session>> sessions_;
  Roster roster_;
  UserListBroadcaster user_lists_;
  FlushScheduler flushes_;
  std::array<char, kReadBytesPerTurn> read_buffer_;
};

}  // namespace kestrovia::server
