/*
 * Drives one blocking IPv4 socket to a loopback port and turns the bytes that come back into
 * messages. The constructor connects or throws, so a constructed client starts with an open
 * descriptor. Sending writes raw bytes straight to the socket, while reading polls, receives and
 * feeds the decoder, whose sink appends finished messages to messages_. Close ends both
 * directions.
 */
#include "raw_client.h"

#include <algorithm>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <string>

#include "support/server_process.h"

namespace kestrovia::server::testing {

RawClient::RawClient(std::uint16_t port, int receive_buffer, const char* source) {
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) throw std::runtime_error("socket: " + std::to_string(errno));
  if (receive_buffer > 0) setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
  if (source) {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, source, &local.sin_addr);
    if (bind(fd_, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
      // Saved before Close, since close may overwrite errno. Close is called by hand because a
      // constructor that throws never gets its destructor run.
      const int error = errno;
      Close();
      throw std::runtime_error("bind " + std::string(source) + ": " + std::to_string(error));
    }
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    const int error = errno;
    Close();
    throw std::runtime_error("connect: " + std::to_string(error));
  }
}

RawClient::~RawClient() { Close(); }

// Setting fd_ to -1 makes a second call harmless, so the destructor may follow an explicit Close.
void RawClient::Close() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

void RawClient::Send(BytesView bytes) {
  // send may take only part of the bytes, so the view shrinks by n until it is empty. MSG_NOSIGNAL
  // turns a vanished peer into an error here instead of a SIGPIPE that would kill the test
  // process.
  while (!bytes.empty()) {
    const ssize_t n = send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw std::runtime_error("send: " + std::to_string(errno));
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Makes one attempt without blocking; a full socket buffer and a real error both come back as 0.
std::size_t RawClient::TrySend(BytesView bytes) {
  const ssize_t n = send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  return n > 0 ? static_cast<std::size_t>(n) : 0;
}

MessageReader::ReadResult RawClient::ReadOnce(int timeout_ms) {
  if (fd_ < 0) return ReadResult::kClosed;
  const auto sink = [this](BytesView message) { messages_.emplace_back(message); };
  // What is held is shown once the stream is quiet, as the chat program
  // does: a message that may still go on (a list, a call-up, the request)
  // at once, since on loopback the rest of a write would be here already;
  // one that lacks its rest after a while.
  const StreamDecoder::Lack lack = decoder_.Lacks();
  const bool waiting = lack != StreamDecoder::Lack::kNothing;
  const int quiet_ms = lack == StreamDecoder::Lack::kEnd ? 1 : 200;
  pollfd p{fd_, POLLIN, 0};
  // With timeout_ms 1000 this waits 1 ms for kEnd, 200 ms for another lack, and the full 1000 ms
  // when nothing is held.
  const int ready = poll(&p, 1, waiting ? std::min(timeout_ms, quiet_ms) : timeout_ms);
  if (ready == 0) {
    if (!waiting) return ReadResult::kTimeout;
    const std::size_t before = messages_.size();
    decoder_.Pause(sink);
    return messages_.size() != before ? ReadResult::kData : ReadResult::kTimeout;
  }
  if (ready < 0) return errno == EINTR ? ReadResult::kTimeout : ReadResult::kClosed;
  std::array<char, 64 * 1024> buffer;
  const ssize_t n = recv(fd_, buffer.data(), buffer.size(), 0);
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return ReadResult::kTimeout;
  if (n <= 0) return ReadResult::kClosed;
  decoder_.Feed(BytesView(buffer.data(), static_cast<std::size_t>(n)), sink);
  // Bytes arrived, though they may not have completed a message yet.
  return ReadResult::kData;
}

}  // namespace kestrovia::server::testing
