#pragma once
// A bare TCP client of the server on 127.0.0.1 that cuts what it receives
// into messages with the client's own decoder, as the chat program does.
#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "message_reader.h"
#include "protocol/bytes.h"
#include "protocol/stream_decoder.h"
#include "support/server_process.h"

namespace kestrovia::server::testing {

class RawClient final : public ChatClient {
 public:
  // `receive_buffer` > 0 sets a small socket receive buffer before
  // connecting, for a client meant to fall behind quickly. `source` is the
  // loopback address to connect from (all of 127.0.0.0/8 is this machine),
  // for clients that must look like other hosts.
  explicit RawClient(std::uint16_t port, int receive_buffer = 0, const char* source = nullptr);
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;
  ~RawClient();

  void Send(BytesView bytes) override;
  std::size_t TrySend(BytesView bytes) override;
  void Close() override;

 private:
  ReadResult ReadOnce(int timeout_ms) override;

  int fd_ = -1;
};

}  // namespace kestrovia::server::testing
