#pragma once
// The chat server: accepts clients, asks each to identify, keeps the list of
// identified users, relays chat lines and call-ups between them. Everything
// runs on one event loop; no call blocks.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>

#include "server/log.h"
#include "server/session.h"

namespace kestrovia::server {

class ChatServer final : private SessionEvents {
 public:
  // Binds and listens at once, so that a port in use or an address foreign
  // to this machine is reported before anything runs; throws
  // std::system_error then.
  ChatServer(asio::io_context& io, const asio::ip::tcp::endpoint& endpoint, Log& log);
  // Serves on a socket that already listens, such as one the service
  // manager handed over.
  ChatServer(asio::io_context& io, asio::ip::tcp::acceptor listening, Log& log);
  ChatServer(const ChatServer&) = delete;
  ChatServer& operator=(const ChatServer&) = delete;
  ~ChatServer();

  asio::ip::tcp::endpoint local_endpoint() const { return acceptor_.local_endpoint(); }
  void Start();
  // Stops accepting and closes every client; the event loop then runs dry.
  void Stop();

 private:
  void Accept();
  void OnAccepted(const asio::error_code& error, asio::ip::tcp::socket socket);

  void OnMessage(Session& session, BytesView message) override;
  void OnClosed(const std::shared_ptr<Session>& session, const std::string& reason) override;

  void Identify(Session& session, BytesView claimed_nick);
  void Relay(const Session& sender, std::int32_t color, BytesView text);
  void CallUp(const Session& sender, BytesView target);
  // Identifications and departures in one turn of the loop share one list.
  void ScheduleUserList();
  void SendUserList();

  asio::io_context& io_;
  asio::ip::tcp::acceptor acceptor_;
  asio::steady_timer accept_retry_;
  Log& log_;
  bool stopping_ = false;
  bool accept_failing_ = false;
  bool user_list_scheduled_ = false;
  std::uint64_t next_id_ = 1;

  std::unordered_map<Session*, std::shared_ptr<Session>> sessions_;
  // Identified sessions in the order they first identified: the user list.
  std::vector<Session*> roster_;
  std::array<char, 64 * 1024> read_buffer_;
  SharedMessage identification_request_;
};

}  // namespace kestrovia::server
