#include "server/chat_server.h"

#include <algorithm>
#include <chrono>
#include <sstream>

#include <asio/post.hpp>

#include "protocol/codec.h"
#include "server/client_message.h"

namespace kestrovia::server {
namespace {

// Out of descriptors or memory the pending connection stays queued in the
// kernel, and accepting again at once would only spin.
constexpr auto kAcceptRetryDelay = std::chrono::milliseconds(100);

bool IsResourceShortage(const asio::error_code& error) {
  return error == asio::error::no_descriptors || error == asio::error::no_buffer_space ||
         error == asio::error::no_memory || error == std::errc::too_many_files_open_in_system;
}

std::string Describe(const Session& session) {
  std::string text = "#" + std::to_string(session.id());
  if (session.nick()) text += " (" + Printable(*session.nick()) + ")";
  return text;
}

}  // namespace

ChatServer::ChatServer(asio::io_context& io, const asio::ip::tcp::endpoint& endpoint, Log& log)
    : io_(io),
      acceptor_(io),
      accept_retry_(io),
      log_(log),
      identification_request_(std::make_shared<const Bytes>(kIdentificationWord)) {
  acceptor_.open(endpoint.protocol());
  // A restarted server must not wait for old connections in TIME_WAIT; a
  // port that another socket listens on stays refused.
  acceptor_.set_option(asio::ip::tcp::acceptor::reuse_address(true));
  acceptor_.bind(endpoint);
  acceptor_.listen(asio::socket_base::max_listen_connections);
}

ChatServer::ChatServer(asio::io_context& io, asio::ip::tcp::acceptor listening, Log& log)
    : io_(io),
      acceptor_(std::move(listening)),
      accept_retry_(io),
      log_(log),
      identification_request_(std::make_shared<const Bytes>(kIdentificationWord)) {}

ChatServer::~ChatServer() = default;

void ChatServer::Start() { Accept(); }

void ChatServer::Stop() {
  stopping_ = true;
  asio::error_code ignored;
  acceptor_.close(ignored);
  accept_retry_.cancel();
  // Close() reports back later, so the map is not changed under this loop.
  for (auto& [raw, session] : sessions_) session->Close("server stopping");
}

void ChatServer::Accept() {
  acceptor_.async_accept([this](const asio::error_code& error, asio::ip::tcp::socket socket) {
    OnAccepted(error, std::move(socket));
  });
}

void ChatServer::OnAccepted(const asio::error_code& error, asio::ip::tcp::socket socket) {
  if (stopping_ || error == asio::error::operation_aborted) return;
  if (error) {
    if (!IsResourceShortage(error)) return Accept();  // e.g. a connection reset before it was taken
    if (!accept_failing_) log_.Line("cannot accept: " + error.message() + "; retrying");
    accept_failing_ = true;
    accept_retry_.expires_after(kAcceptRetryDelay);
    accept_retry_.async_wait([this](const asio::error_code& wait_error) {
      if (!wait_error && !stopping_) Accept();
    });
    return;
  }
  accept_failing_ = false;

  asio::error_code ignored;
  std::ostringstream peer;
  peer << socket.remote_endpoint(ignored);
  auto session = std::make_shared<Session>(std::move(socket), next_id_++,
                                           std::span<char>(read_buffer_), static_cast<SessionEvents&>(*this));
  sessions_.emplace(session.get(), session);
  log_.Line("connect #" + std::to_string(session->id()) + " from " + peer.str());
  session->Start();
  session->Send(identification_request_);
  Accept();
}

void ChatServer::OnMessage(Session& session, BytesView message) {
  const ClientMessage m = ClassifyClientMessage(message);
  if (m.kind == ClientMessage::Kind::kIdentification) return Identify(session, m.nick);
  // Until a client has said who it is, it may not speak or knock.
  if (!session.nick()) return;
  if (m.kind == ClientMessage::Kind::kChat) return Relay(session, m.color, m.text);
  if (m.kind == ClientMessage::Kind::kCallUp) return CallUp(session, m.target);
}

void ChatServer::Identify(Session& session, BytesView claimed_nick) {
  if (!session.nick()) roster_.push_back(&session);
  session.set_nick(NormalizeNick(claimed_nick));
  log_.Line("identify #" + std::to_string(session.id()) + " as " + Printable(*session.nick()));
  ScheduleUserList();
}

void ChatServer::Relay(const Session& sender, std::int32_t color, BytesView text) {
  // The nick the sender identified with, never the one in the frame.
  const auto frame = std::make_shared<const Bytes>(BuildChatFrame(color, *sender.nick(), text));
  for (Session* session : roster_) session->Send(frame);
}

void ChatServer::CallUp(const Session& sender, BytesView target) {
  const Bytes wanted = NormalizeNick(target);
  SharedMessage notice;
  for (Session* session : roster_) {
    if (*session->nick() != wanted) continue;
    if (!notice) notice = std::make_shared<const Bytes>(BuildCallUpNotice(*sender.nick()));
    session->Send(notice);
  }
}

void ChatServer::ScheduleUserList() {
  if (user_list_scheduled_ || stopping_) return;
  user_list_scheduled_ = true;
  asio::post(io_, [this] {
    user_list_scheduled_ = false;
    SendUserList();
  });
}

void ChatServer::SendUserList() {
  if (stopping_) return;
  std::vector<BytesView> nicks;
  nicks.reserve(roster_.size());
  for (const Session* session : roster_) {
    if (session->open()) nicks.emplace_back(*session->nick());
  }
  if (nicks.empty()) return;
  const auto list = std::make_shared<const Bytes>(BuildUserList(nicks));
  for (Session* session : roster_) session->SendUserList(list);
}

void ChatServer::OnClosed(const std::shared_ptr<Session>& session, const std::string& reason) {
  log_.Line("disconnect " + Describe(*session) + ": " + reason);
  sessions_.erase(session.get());
  if (session->nick()) {
    std::erase(roster_, session.get());
    ScheduleUserList();
  }
}

}  // namespace kestrovia::server
