/*
 * Implements the stream over bare TCP: reads and writes go straight to the socket, and a
 * would_block is turned into the direction the session has to wait for.
 */
#include "server/client_stream.h"

namespace kestrovia::server {
namespace {

ClientStream::Result Waiting(ClientStream::Result result, ClientStream::Wait wait) {
  // Any other error, the end of the stream included, leaves `wait` at kNone.
  if (result.error == asio::error::would_block) result.wait = wait;
  return result;
}

class Plain final : public ClientStream {
 public:
  using ClientStream::ClientStream;

  Result Handshake(std::span<char>) override { return {}; }

  Result ReadSome(std::span<char> into) override {
    Result result;
    result.bytes = Socket().read_some(asio::buffer(into.data(), into.size()), result.error);
    // Without TLS there are no records to unpack, so both counts agree.
    result.received = result.bytes;
    return Waiting(result, Wait::kReadable);
  }

  Result WriteSome(std::span<const asio::const_buffer> buffers) override {
    Result result;
    // A short write only shows in `bytes`; `held` stays 0, since nothing is kept here.
    result.bytes = Socket().write_some(buffers, result.error);
    return Waiting(result, Wait::kWritable);
  }

  bool HasBuffered() const override { return false; }
  void Shutdown() override {}
};

}  // namespace

std::unique_ptr<ClientStream> PlainStream(asio::ip::tcp::socket socket) {
  return std::make_unique<Plain>(std::move(socket));
}

}  // namespace kestrovia::server
