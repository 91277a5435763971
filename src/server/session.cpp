#include "server/session.h"

#include <algorithm>
#include <array>

#include <asio/post.hpp>

#include "server/client_message.h"
#include "server/socket_options.h"

namespace kestrovia::server {
namespace {

// Buffers handed to one gathering write.
constexpr std::size_t kMaxGather = 16;

}  // namespace

Session::Session(std::unique_ptr<ClientStream> stream, std::uint64_t id, asio::ip::address address, std::span<char> read_buffer,
                 SessionEvents& events, const Limits& limits, std::shared_ptr<OutputBudget> budget)
    : stream_(std::move(stream)),
      id_(id),
      address_(std::move(address)),
      read_buffer_(read_buffer),
      events_(events),
      limits_(limits),
      decoder_(std::max<std::size_t>(limits.max_line_bytes, kUnidentifiedHeldBytes), kClientFrames),
      user_(limits, UserState::Clock::now()),
      budget_wait_(stream_->Socket().get_executor()),
      output_(std::move(budget)) {}

void Session::Start() {
  asio::ip::tcp::socket& socket = Socket();
  asio::error_code ignored;
  socket.non_blocking(true, ignored);
  // Output is gathered per turn already; waiting to merge more would only
  // delay chat lines.
  socket.set_option(asio::ip::tcp::no_delay(true), ignored);
  // A small kernel buffer: what a client does not read waits in our queue,
  // where it is counted and capped, not in the kernel.
  if (limits_.send_buffer_bytes != 0) {
    socket.set_option(asio::socket_base::send_buffer_size(static_cast<int>(limits_.send_buffer_bytes)), ignored);
  }
  SetDeadPeerTimeout(socket, std::chrono::seconds(limits_.dead_peer_timeout_s));
  ContinueHandshake();
}

template <typename Then>
void Session::WaitFor(ClientStream::Wait wait, Then then) {
  if (wait == ClientStream::Wait::kNone) {
    asio::post(Socket().get_executor(), [self = shared_from_this(), then] {
      if (self->open_) then(*self);
    });
    return;
  }
  Socket().async_wait(
      wait == ClientStream::Wait::kWritable ? asio::ip::tcp::socket::wait_write : asio::ip::tcp::socket::wait_read,
      [self = shared_from_this(), then](const asio::error_code& error) {
        if (!self->open_) return;
        if (error) return self->Close(error.message());
        then(*self);
      });
}

void Session::ContinueHandshake() {
  // A handshake is read as a client that has not identified is, and counts
  // against the same cap: a hello longer than that is a flood.
  const ClientStream::Result result = stream_->Handshake(read_buffer_.first(UnidentifiedReadBound()));
  if (!CountUnidentified(result.received)) return;
  if (result.error && result.error != asio::error::would_block) {
    return Close("TLS handshake failed: " + result.error.message(), true);
  }
  if (result.wait != ClientStream::Wait::kNone) {
    return WaitFor(result.wait, [](Session& self) { self.ContinueHandshake(); });
  }
  handshaking_ = false;
  // What was queued meanwhile (the request to identify) goes out now.
  if (!output_.Empty()) AskForFlush();
  WaitReadable();
}

void Session::WaitReadable() {
  // What the stream took from the socket already would wait for the
  // client's next bytes.
  if (stream_->HasBuffered()) return WaitFor(ClientStream::Wait::kNone, [](Session& self) { self.OnReadable({}); });
  WaitFor(ClientStream::Wait::kReadable, [](Session& self) { self.OnReadable({}); });
}

void Session::OnReadable(const asio::error_code& error) {
  if (!open_) return;
  if (error) return Close(error.message());
  // A client that has not identified has nothing to send but a short frame.
  const std::size_t want = user_.nick ? std::min(read_buffer_.size(), kReadBytesPerTurn) : UnidentifiedReadBound();
  const ClientStream::Result read = stream_->ReadSome(read_buffer_.first(want));
  const asio::error_code& read_error = read.error;
  const std::size_t n = read.bytes;
  // What came off the wire counts, whether or not it carried chat.
  if (!CountUnidentified(read.received)) return;
  if (read_error == asio::error::would_block) {
    return WaitFor(read.wait, [](Session& self) { self.OnReadable({}); });
  }
  if (read_error == asio::error::eof) return Close("closed by client");
  if (read_error) return Close(read_error.message());
  decoder_.Feed(BytesView(read_buffer_.data(), n), [this](BytesView message) {
    inbox_.append(message);
    inbox_ends_.push_back(static_cast<std::uint32_t>(inbox_.size()));
  });
  // Before a client has said who it is, it has no business sending more
  // than an identification frame.
  if (!user_.nick && decoder_.HeldSize() > std::max(kUnidentifiedHeldBytes, limits_.max_nick_bytes + 64)) {
    decoder_.Reset();
  }
  HandleInbox();
}

std::size_t Session::UnidentifiedReadBound() const {
  return std::min(read_buffer_.size(), kUnidentifiedHeldBytes);
}

bool Session::CountUnidentified(std::size_t received) {
  if (user_.nick || (unidentified_read_ += received) <= kUnidentifiedReadBytes) return true;
  Close("sent over " + std::to_string(kUnidentifiedReadBytes / 1024) + " KiB without identifying", true);
  return false;
}

void Session::HandleInbox() {
  for (std::size_t handled = 0; inbox_next_ < inbox_ends_.size(); ++handled) {
    if (handled == kMessagesPerTurn) {
      // The rest waits for a later turn, after everybody else's.
      asio::post(Socket().get_executor(), [self = shared_from_this()] {
        if (self->open_) self->HandleInbox();
      });
      return;
    }
    const std::size_t begin = inbox_next_ == 0 ? 0 : inbox_ends_[inbox_next_ - 1];
    const BytesView message = BytesView(inbox_).substr(begin, inbox_ends_[inbox_next_] - begin);
    if (const SessionEvents::Verdict verdict = events_.OnMessage(*this, message); !verdict.handled) {
      budget_wait_.expires_at(verdict.retry_at);
      budget_wait_.async_wait([self = shared_from_this()](const asio::error_code& wait_error) {
        if (!wait_error && self->open_) self->HandleInbox();
      });
      return;
    }
    if (!open_) return;
    ++inbox_next_;
  }
  inbox_.clear();
  inbox_ends_.clear();
  inbox_next_ = 0;
  if (inbox_.capacity() > 2 * kReadBytesPerTurn) Bytes().swap(inbox_);
  WaitReadable();
}

void Session::Send(BytesView bytes) {
  if (!open_) return;
  output_.Append(bytes);
  AskForFlush();
}

void Session::SendUserList(const SharedMessage& list) {
  if (!open_) return;
  output_.PutUserList(list);
  AskForFlush();
}

void Session::AskForFlush() {
  if (!open_ || flush_asked_) return;
  flush_asked_ = true;
  events_.OnOutput(shared_from_this());
}

std::optional<Session::WriteResult> Session::WriteQueued() {
  if (!open_ || waiting_writable_ || handshaking_) return std::nullopt;
  std::array<asio::const_buffer, kMaxGather> buffers;
  const std::size_t count = output_.Gather(buffers);
  if (count == 0) return std::nullopt;
  return stream_->WriteSome(std::span<const asio::const_buffer>(buffers.data(), count));
}

void Session::CompleteTurnWrite(const std::optional<WriteResult>& result) {
  flush_asked_ = false;
  ConsumeWritten(result);
  // Judged after the write, so that what a reading client takes at once
  // does not count against it.
  if (open_ && limits_.max_queue_bytes != 0 && output_.Cost() > limits_.max_queue_bytes) {
    Close("output queue over " + std::to_string(limits_.max_queue_bytes / 1024) + " KiB", true);
  }
}

void Session::ConsumeWritten(const std::optional<WriteResult>& result) {
  if (!result || !open_) return;
  if (result->error && result->error != asio::error::would_block) return Close(result->error.message());
  output_.Consume(result->bytes);  // 0 when the write failed
  output_.Hold(result->held);
  if (!output_.Empty()) WriteWhenReady(result->wait == ClientStream::Wait::kNone ? ClientStream::Wait::kWritable
                                                                                 : result->wait);
}

void Session::WriteWhenReady(ClientStream::Wait wait) {
  waiting_writable_ = true;
  WaitFor(wait, [](Session& self) {
    self.waiting_writable_ = false;
    self.ConsumeWritten(self.WriteQueued());
  });
}

void Session::CloseWithLine(BytesView line, std::string reason) {
  if (!open_) return;
  asio::error_code ignored;
  if (output_.Empty() && !handshaking_) {
    const asio::const_buffer buffer = asio::buffer(line.data(), line.size());
    stream_->WriteSome(std::span<const asio::const_buffer>(&buffer, 1));
    stream_->Shutdown();
    Socket().shutdown(asio::socket_base::shutdown_send, ignored);
  }
  Close(std::move(reason));
}

void Session::Close(std::string reason, bool abort) {
  if (!open_) return;
  open_ = false;
  asio::error_code ignored;
  if (abort) Socket().set_option(asio::socket_base::linger(true, 0), ignored);
  Socket().close(ignored);
  budget_wait_.cancel();
  // The decoder may be in the middle of a read that led here; it goes away
  // with the session.
  output_.Clear();
  auto self = shared_from_this();
  asio::post(Socket().get_executor(), [self, reason = std::move(reason)] { self->events_.OnClosed(self, reason); });
}

}  // namespace kestrovia::server
