#include "server/session.h"

#include <array>

#include <asio/post.hpp>

#include "server/client_message.h"

namespace kestrovia::server {
namespace {

// Messages handed to one gathering write. Only a client that has fallen
// behind has more than one waiting, and it reads them together anyway;
// each still goes out whole.
constexpr std::size_t kMaxGather = 64;

}  // namespace

Session::Session(asio::ip::tcp::socket socket, std::uint64_t id, std::span<char> read_buffer,
                 SessionEvents& events)
    : socket_(std::move(socket)),
      id_(id),
      read_buffer_(read_buffer),
      events_(events),
      decoder_(StreamDecoder::kDefaultHeldLimit, &IsClientFrame),
      sink_([this](BytesView message) {
        if (open_) events_.OnMessage(*this, message);
      }) {}

void Session::Start() {
  asio::error_code ignored;
  socket_.non_blocking(true, ignored);
  // Every message goes out as one write; waiting to merge it with the next
  // would only delay chat lines.
  socket_.set_option(asio::ip::tcp::no_delay(true), ignored);
  WaitReadable();
}

void Session::WaitReadable() {
  socket_.async_wait(asio::ip::tcp::socket::wait_read,
                     [self = shared_from_this()](const asio::error_code& error) { self->OnReadable(error); });
}

void Session::OnReadable(const asio::error_code& error) {
  if (!open_) return;
  if (error) return Close(error.message());
  asio::error_code read_error;
  const std::size_t n = socket_.read_some(asio::buffer(read_buffer_.data(), read_buffer_.size()), read_error);
  if (read_error == asio::error::would_block) return WaitReadable();
  if (read_error == asio::error::eof) return Close("closed by client");
  if (read_error) return Close(read_error.message());
  decoder_.Feed(BytesView(read_buffer_.data(), n), sink_);
  // One read per turn keeps a flooding client from starving the others;
  // waiting again re-arms the socket, so unread bytes wake us at once.
  if (open_) WaitReadable();
}

void Session::Send(const SharedMessage& message) {
  if (!open_) return;
  std::size_t written = 0;
  if (queue_.empty()) {
    asio::error_code error;
    written = socket_.write_some(asio::buffer(*message), error);
    if (error && error != asio::error::would_block) return Close(error.message());
    if (written == message->size()) return;
    WaitWritable();
  }
  Queue(message, written);
}

void Session::SendUserList(const SharedMessage& list) {
  if (!open_) return;
  if (queued_list_seq_ && *queued_list_seq_ >= front_seq_) {
    Pending& older = queue_[*queued_list_seq_ - front_seq_];
    if (older.offset == 0) {
      queued_bytes_ = queued_bytes_ - older.bytes->size() + list->size();
      older.bytes = list;
      if (queued_bytes_ > kOutputLimit) Close("output queue over 1 MiB");
      return;
    }
  }
  const std::size_t before = queue_.size();
  Send(list);
  if (open_ && queue_.size() > before && queue_.back().offset == 0) {
    queued_list_seq_ = front_seq_ + queue_.size() - 1;
  }
}

void Session::Queue(const SharedMessage& message, std::size_t written) {
  queue_.push_back({message, written});
  queued_bytes_ += message->size() - written;
  if (queued_bytes_ > kOutputLimit) Close("output queue over 1 MiB");
}

void Session::WaitWritable() {
  socket_.async_wait(asio::ip::tcp::socket::wait_write,
                     [self = shared_from_this()](const asio::error_code& error) { self->OnWritable(error); });
}

void Session::OnWritable(const asio::error_code& error) {
  if (!open_) return;
  if (error) return Close(error.message());
  std::array<asio::const_buffer, kMaxGather> buffers;
  std::size_t count = 0;
  for (const Pending& p : queue_) {
    if (count == buffers.size()) break;
    buffers[count++] = asio::buffer(*p.bytes) + p.offset;
  }
  asio::error_code write_error;
  const std::size_t written =
      socket_.write_some(std::span<const asio::const_buffer>(buffers.data(), count), write_error);
  if (write_error && write_error != asio::error::would_block) return Close(write_error.message());
  PopWritten(written);
  if (!queue_.empty()) WaitWritable();
}

void Session::PopWritten(std::size_t written) {
  queued_bytes_ -= written;
  while (written > 0) {
    Pending& front = queue_.front();
    const std::size_t left = front.bytes->size() - front.offset;
    if (written < left) {
      front.offset += written;
      return;
    }
    written -= left;
    queue_.pop_front();
    ++front_seq_;
  }
}

void Session::Close(std::string reason) {
  if (!open_) return;
  open_ = false;
  asio::error_code ignored;
  socket_.close(ignored);
  // The decoder may be in the middle of a read that led here; it goes away
  // with the session.
  queue_.clear();
  queued_bytes_ = 0;
  auto self = shared_from_this();
  asio::post(socket_.get_executor(), [self, reason = std::move(reason)] { self->events_.OnClosed(self, reason); });
}

}  // namespace kestrovia::server
