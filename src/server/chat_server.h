#pragma once
// The chat server: accepts clients, asks each to identify, keeps the list of
// identified users, relays chat lines and call-ups between them. Everything
// runs on one event loop; no call blocks, and no turn of the loop does more
// than a bounded amount of work for any one client.
#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>

#include "server/address_limits.h"
#include "server/limits.h"
#include "server/log.h"
#include "server/session.h"
#include "server/write_pool.h"

namespace kestrovia::server {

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

  asio::ip::tcp::endpoint LocalEndpoint() const { return acceptor_.local_endpoint(); }
  void Start();
  // Stops accepting and closes every client; the event loop then runs dry.
  void Stop();

 private:
  using Clock = UserState::Clock;

  void Accept();
  void OnAccepted(const asio::error_code& error, asio::ip::tcp::socket socket);
  void Refuse(asio::ip::tcp::socket& socket, const asio::ip::address& address, std::string_view reason);

  Verdict OnMessage(Session& session, BytesView message) override;
  void OnOutput(const std::shared_ptr<Session>& session) override;
  void OnClosed(const std::shared_ptr<Session>& session, const std::string& reason) override;

  void Identify(Session& session, BytesView claimed_nick);
  void ApplyNick(Session& session, BytesView claimed_nick);
  void Relay(const Session& sender, std::int32_t color, BytesView text);
  void CallUp(Session& sender, BytesView target);

  // The list as it stands, built once per change of the roster.
  const SharedMessage& CurrentUserList();
  void RosterChanged();
  void SendUserList();

  void FlushOutput();
  void DropLargestQueues();
  void Tick();

  asio::io_context& io_;
  const Limits& limits_;
  asio::ip::tcp::acceptor acceptor_;
  asio::steady_timer accept_retry_;
  asio::steady_timer user_list_timer_;
  asio::steady_timer tick_timer_;
  asio::steady_timer flush_timer_;
  Clock::time_point last_big_flush_{};
  bool flooding_ = false;
  Log& log_;
  bool stopping_ = false;
  bool accept_failing_ = false;
  bool user_list_scheduled_ = false;
  bool flush_scheduled_ = false;
  std::uint64_t next_id_ = 1;
  std::size_t flush_round_ = 0;
  AddressLimits address_limits_;
  std::size_t refused_unlogged_ = 0;
  Clock::time_point refusal_logged_at_{};

  std::shared_ptr<OutputBudget> output_budget_;
  std::unordered_map<Session*, std::shared_ptr<Session>> sessions_;
  // Identified sessions in the order they first identified: the user list.
  std::vector<Session*> roster_;
  std::unordered_map<Bytes, Session*> nick_owners_;
  std::uint64_t roster_version_ = 1;
  std::uint64_t list_version_ = 0;
  SharedMessage list_;
  Clock::time_point next_list_at_{};
  std::vector<std::shared_ptr<Session>> to_flush_;
  WritePool write_pool_;
  std::array<char, 64 * 1024> read_buffer_;
};

}  // namespace kestrovia::server
