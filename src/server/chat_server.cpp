#include "server/chat_server.h"

#include <algorithm>
#include <sstream>

#include "protocol/codec.h"
#include "protocol/cp1250.h"
#include "server/client_message.h"
#include "server/nick_policy.h"

namespace kestrovia::server {
namespace {

// How often silent connections and late renames are looked at.
constexpr auto kTickInterval = std::chrono::seconds(1);

bool IsResourceShortage(const asio::error_code& error) {
  return error == asio::error::no_descriptors || error == asio::error::no_buffer_space ||
         error == asio::error::no_memory || error == std::errc::too_many_files_open_in_system;
}

std::string Describe(const Session& session) {
  std::string text = "#" + std::to_string(session.Id());
  if (session.User().nick) text += " (" + Printable(*session.User().nick) + ")";
  return text;
}

std::string AddressText(const asio::ip::address& address) {
  std::ostringstream out;
  out << address;
  return out.str();
}

// Accepted sockets inherit a small receive buffer, so that a client that
// floods us fills its own buffers rather than the server's kernel memory.
void SetReceiveBuffer(asio::ip::tcp::acceptor& acceptor, const Limits& limits) {
  if (limits.receive_buffer_bytes != 0) {
    acceptor.set_option(asio::socket_base::receive_buffer_size(static_cast<int>(limits.receive_buffer_bytes)));
  }
}

}  // namespace

asio::ip::tcp::acceptor Listen(asio::io_context& io, const asio::ip::tcp::endpoint& endpoint, const Limits& limits) {
  asio::ip::tcp::acceptor acceptor(io);
  acceptor.open(endpoint.protocol());
  // A restarted server must not wait for old connections in TIME_WAIT; a
  // port that another socket listens on stays refused.
  acceptor.set_option(asio::ip::tcp::acceptor::reuse_address(true));
  SetReceiveBuffer(acceptor, limits);
  acceptor.bind(endpoint);
  acceptor.listen(asio::socket_base::max_listen_connections);
  return acceptor;
}

ChatServer::ChatServer(asio::io_context& io, const asio::ip::tcp::endpoint& endpoint, const Limits& limits, Log& log)
    : ChatServer(io, Listen(io, endpoint, limits), limits, log) {}

ChatServer::ChatServer(asio::io_context& io, asio::ip::tcp::acceptor listening, const Limits& limits, Log& log)
    : limits_(limits),
      log_(log),
      tick_timer_(io),
      admission_(limits),
      refusals_(log, "refused ", " more connections"),
      connects_(log, "accepted ", " more connections", kConnectsLoggedPerSecond),
      made_room_(log, "closed ", " more unidentified connections to make room for newcomers", kMadeRoomLoggedPerSecond),
      identifies_(log, "", " more identifications and renames", kSessionLinesLoggedPerSecond),
      disconnects_(log, "", " more disconnections", kSessionLinesLoggedPerSecond),
      room_(limits, Clock::now()),
      output_budget_(std::make_shared<OutputBudget>()),
      user_lists_(io, limits, roster_.InOrder(), output_budget_),
      flushes_(io, limits.write_threads != 0 ? limits.write_threads : DefaultWriteThreads(), [this] {
        if (limits_.output_budget_bytes != 0 && output_budget_->used > limits_.output_budget_bytes) {
          DropLargestQueues();
        }
      }) {
  listeners_.push_back({.acceptor = std::move(listening), .tls = nullptr, .retry = asio::steady_timer(io)});
  SetReceiveBuffer(listeners_.back().acceptor, limits);
}

void ChatServer::AddTlsListener(asio::ip::tcp::acceptor listening, TlsContext& tls) {
  auto executor = listening.get_executor();
  listeners_.push_back({.acceptor = std::move(listening), .tls = &tls, .retry = asio::steady_timer(executor)});
  SetReceiveBuffer(listeners_.back().acceptor, limits_);
}

ChatServer::~ChatServer() {
  // What was only counted is written before the server goes.
  const auto now = Clock::now();
  for (ThrottledLog* log : {&refusals_, &connects_, &made_room_, &identifies_, &disconnects_}) log->Flush(now, true);
}

void ChatServer::Start() {
  for (Listener& listener : listeners_) Accept(listener);
  Tick();
}

void ChatServer::Stop() {
  stopping_ = true;
  asio::error_code ignored;
  for (Listener& listener : listeners_) {
    listener.acceptor.close(ignored);
    listener.retry.cancel();
  }
  user_lists_.Stop();
  tick_timer_.cancel();
  flushes_.Stop();
  // Close() reports back later, so the map is not changed under this loop.
  for (auto& [id, session] : sessions_) session->Close("server stopping");
}

void ChatServer::Accept(Listener& listener) {
  listener.acceptor.async_accept([this, &listener](const asio::error_code& error, asio::ip::tcp::socket socket) {
    OnAccepted(listener, error, std::move(socket));
  });
}

void ChatServer::OnAccepted(Listener& listener, const asio::error_code& error, asio::ip::tcp::socket socket) {
  if (stopping_ || error == asio::error::operation_aborted) return;
  if (error) {
    if (!IsResourceShortage(error)) return Accept(listener);  // e.g. a connection reset before it was taken
    if (!listener.failing) log_.Line("cannot accept: " + error.message() + "; retrying");
    listener.failing = true;
    listener.retry.expires_after(kAcceptRetryDelay);
    listener.retry.async_wait([this, &listener](const asio::error_code& wait_error) {
      if (!wait_error && !stopping_) Accept(listener);
    });
    return;
  }
  listener.failing = false;

  asio::error_code peer_error;
  const asio::ip::tcp::endpoint peer = socket.remote_endpoint(peer_error);
  if (peer_error) return Accept(listener);  // gone already
  // Admitted before any handshake, so that the connect budget and the caps
  // on unidentified connections per address and prefix bound the
  // handshakes, and the CPU they cost, that any one host can start.
  const Admission::Decision decision = admission_.Admit(next_id_, peer.address(), Clock::now());
  if (!decision.refusal.empty()) {
    // A TLS client would take the notice for a broken handshake: it is
    // reset instead.
    Refuse(socket, peer.address(), listener.tls ? Admission::Decision{.refusal = decision.refusal} : decision);
    return Accept(listener);
  }
  if (decision.make_room_of) MakeRoom(*decision.make_room_of);
  std::unique_ptr<ClientStream> stream =
      listener.tls ? listener.tls->Wrap(std::move(socket)) : PlainStream(std::move(socket));
  auto session = std::make_shared<Session>(std::move(stream), next_id_++, peer.address(), std::span<char>(read_buffer_),
                                           static_cast<SessionEvents&>(*this), limits_, output_budget_);
  sessions_.emplace(session->Id(), session);
  std::ostringstream peer_text;
  peer_text << peer;
  connects_.Line("connect #" + std::to_string(session->Id()) + " from " + peer_text.str() + (listener.tls ? " (TLS)" : ""),
                 Clock::now());
  session->Start();
  session->Send(kIdentificationWord);
  Accept(listener);
}

void ChatServer::Refuse(asio::ip::tcp::socket& socket, const asio::ip::address& address,
                        const Admission::Decision& decision) {
  asio::error_code ignored;
  if (decision.notice.empty()) {
    // Reset, so that the kernel keeps nothing for it.
    socket.set_option(asio::socket_base::linger(true, 0), ignored);
  } else {
    // A fresh socket's buffer takes one short line at once; then an
    // orderly close, so that the line is not thrown away by a reset.
    socket.non_blocking(true, ignored);
    const Bytes line = ServerLine(EncodeCp1250(decision.notice));
    socket.write_some(asio::buffer(line), ignored);
    socket.shutdown(asio::socket_base::shutdown_send, ignored);
  }
  socket.close(ignored);
  refusals_.Line("refused a connection from " + AddressText(address) + ": " + std::string(decision.refusal),
                 Clock::now());
}

void ChatServer::MakeRoom(std::uint64_t id) {
  const auto it = sessions_.find(id);
  if (it == sessions_.end()) return;
  it->second->User().made_room = true;
  it->second->CloseWithLine(
      ServerLine(EncodeCp1250(u"Server potřeboval místo pro nové spojení a toto zavřel, protože se dlouho "
                              u"nepředstavilo; připojte se znovu.")),
      "made room for a newcomer, as the oldest unidentified connection");
}

SessionEvents::Verdict ChatServer::OnMessage(Session& session, BytesView message) {
  const ClientMessage m = ClassifyClientMessage(message);
  UserState& user = session.User();
  const bool identified = user.nick.has_value();
  // Until a client has said who it is, it may not speak or knock.
  if (m.kind == ClientMessage::Kind::kIgnored || (!identified && m.kind != ClientMessage::Kind::kIdentification)) {
    return {};
  }
  // The first identification is free; renames are paid for like lines, so
  // that a flood of them is read no faster than a flood of chat.
  const auto now = Clock::now();
  const double cost = LineCost(message);
  if (identified && !user.lines.TryTake(now, cost))
    return {.handled = false, .retry_at = user.lines.NextToken(now, cost)};
  if (m.kind == ClientMessage::Kind::kIdentification) {
    Identify(session, m.nick);
    return {};
  }
  if (m.kind == ClientMessage::Kind::kChat) {
    // A line held back is offered again at the sender's own pace, and paid
    // for again from its own budget, so that its weight in the room is what
    // it asks for.
    if (!room_.Offer(user.room, *user.prefix_room, cost, now)) {
      return {.handled = false, .retry_at = std::max(now + kRoomRetry, user.lines.NextToken(now, cost))};
    }
    Relay(session, m.color, m.text);
  }
  if (m.kind == ClientMessage::Kind::kCallUp) CallUp(session, m.target);
  return {};
}

void ChatServer::Identify(Session& session, BytesView claimed_nick) {
  UserState& user = session.User();
  const auto now = Clock::now();
  if (!user.nick) {
    ApplyNick(session, claimed_nick);
    admission_.Identified(session.Id());
    user.prefix_room = PrefixRoomWeight(session.Address());
    roster_.Add(session);
    user.next_rename = now + std::chrono::milliseconds(limits_.rename_interval_ms);
    // A newcomer gets the list at once; the others get it with the next
    // list for everybody.
    user_lists_.SendNow(session);
    return;
  }
  // Renames come at a pace: the latest one that came too soon waits for its
  // turn (see Tick), the ones before it are forgotten.
  if (now < user.next_rename) {
    user.pending_nick = Bytes(claimed_nick);
    return;
  }
  user.pending_nick.reset();
  user.next_rename = now + std::chrono::milliseconds(limits_.rename_interval_ms);
  ApplyNick(session, claimed_nick);
}

void ChatServer::ApplyNick(Session& session, BytesView claimed_nick) {
  UserState& user = session.User();
  const NickChoice choice = ChooseNick(claimed_nick, limits_.max_nick_bytes, [&](BytesView key) {
    const Session* owner = roster_.Owner(key);
    return owner != nullptr && owner != &session;
  });
  if (user.nick == choice.shown) return;  // a client saying its name again
  roster_.SetNick(session, choice.shown);
  identifies_.Line("identify #" + std::to_string(session.Id()) + " as " + Printable(choice.shown), Clock::now());
  if (choice.why != NickChoice::Why::kAsClaimed) session.Send(NickChangedNotice(choice));
  user_lists_.Changed();
}

void ChatServer::Relay(const Session& sender, std::int32_t color, BytesView text) {
  // The nick the sender identified with, never the one in the frame.
  const Bytes frame = BuildChatFrame(color, *sender.User().nick, RelayedText(text));
  for (Session* session : roster_.InOrder()) session->Send(frame);
}

void ChatServer::CallUp(Session& sender, BytesView target) {
  Session* const owner = roster_.Owner(LookalikeKey(VisibleForm(target, limits_.max_nick_bytes)));
  if (!owner) return;
  const Bytes& nick = *owner->User().nick;
  // One knock per target in a while; a burst of them would only ring the
  // same bell many times.
  const auto now = Clock::now();
  auto& recent = sender.User().recent_call_ups;
  const auto interval = std::chrono::milliseconds(limits_.call_up_interval_ms);
  std::erase_if(recent, [&](const auto& item) { return now - item.second >= interval; });
  if (std::any_of(recent.begin(), recent.end(), [&](const auto& item) { return item.first == nick; })) return;
  if (recent.size() == kCallUpsRemembered) recent.erase(recent.begin());
  recent.emplace_back(nick, now);
  // And a few in a while for the target from everybody together.
  auto& knocked = owner->User().knocked_at;
  while (!knocked.empty() && now - knocked.front() >= interval) knocked.pop_front();
  if (knocked.size() >= kCallUpsPerTarget) return;
  knocked.push_back(now);
  owner->Send(BuildCallUpNotice(*sender.User().nick));
}

void ChatServer::OnOutput(const std::shared_ptr<Session>& session) { flushes_.Add(session); }

void ChatServer::DropLargestQueues() {
  while (output_budget_->used > limits_.output_budget_bytes) {
    Session* largest = nullptr;
    for (const auto& [id, session] : sessions_) {
      if (session->IsOpen() && (!largest || session->OutputMemory() > largest->OutputMemory())) largest = session.get();
    }
    if (!largest || largest->OutputMemory() == 0) return;
    largest->Close("output over the server's budget of " + std::to_string(limits_.output_budget_bytes >> 20) +
                       " MiB, the largest queue",
                   true);
  }
}

void ChatServer::Tick() {
  if (stopping_) return;
  const auto now = Clock::now();
  const auto registration_timeout = std::chrono::seconds(limits_.registration_timeout_s);
  for (const auto& [id, session] : sessions_) {
    UserState& user = session->User();
    if (!session->IsOpen()) continue;
    if (!user.nick) {
      if (limits_.registration_timeout_s != 0 && now - user.connected_at >= registration_timeout) {
        session->Close("no identification within " + std::to_string(limits_.registration_timeout_s) + " s", true);
      }
    } else if (user.pending_nick && now >= user.next_rename) {
      const Bytes nick = std::move(*user.pending_nick);
      user.pending_nick.reset();
      user.next_rename = now + std::chrono::milliseconds(limits_.rename_interval_ms);
      ApplyNick(*session, nick);
    }
  }
  admission_.Sweep(now);
  refusals_.Flush(now);
  connects_.Flush(now);
  made_room_.Flush(now);
  identifies_.Flush(now);
  disconnects_.Flush(now);
  WeighRoom(now);
  tick_timer_.expires_after(kTickInterval);
  tick_timer_.async_wait([this](const asio::error_code& error) {
    if (!error) Tick();
  });
}

std::shared_ptr<RoomWeight> ChatServer::PrefixRoomWeight(const asio::ip::address& address) {
  auto& weight = prefix_rooms_[SharedPrefix(address)];
  if (!weight) weight = std::make_shared<RoomWeight>();
  return weight;
}

void ChatServer::WeighRoom(Clock::time_point now) {
  const double scale = room_.Rebase(now);
  // A prefix whose users have all gone is forgotten.
  std::erase_if(prefix_rooms_, [](const auto& item) { return item.second.use_count() == 1; });
  for (auto& [prefix, weight] : prefix_rooms_) {
    weight->weight *= scale;
    if (weight->weight < 1e-6) weight->weight = 0;
    room_.WeighPrefix(*weight);
  }
  const Session* heaviest = nullptr;
  for (const auto& [id, session] : sessions_) {
    RoomWeight& weight = session->User().room;
    weight.weight *= scale;
    if (weight.weight < 1e-6) weight.weight = 0;
    room_.Weigh(weight);
    if (weight.weight > 0 && (!heaviest || weight.weight > heaviest->User().room.weight)) heaviest = session.get();
  }
  // Once a second at most, since the tick comes once a second.
  if (const std::size_t held = room_.TakeHeldBack(); held > 0) {
    log_.Line("the room's budget of " + std::to_string(limits_.room_lines_per_second) + " lines a second held back " +
              std::to_string(held) + " lines, the heaviest senders' first" +
              (heaviest ? " (the heaviest: " + Describe(*heaviest) + ")" : std::string()));
  }
}

void ChatServer::OnClosed(const std::shared_ptr<Session>& session, const std::string& reason) {
  const std::string line = "disconnect " + Describe(*session) + ": " + reason;
  if (session->User().made_room) {
    made_room_.Line(line, Clock::now());
  } else {
    disconnects_.Line(line, Clock::now());
  }
  admission_.Left(session->Id());
  sessions_.erase(session->Id());
  if (!session->User().nick) return;
  roster_.Remove(*session);
  user_lists_.Changed();
}

}  // namespace kestrovia::server
