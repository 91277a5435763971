#pragma once
// What a session reads from and writes to: the client's TCP socket, bare or
// with TLS over it. The session drives it on a socket that never blocks and
// waits for the socket itself, in the direction the stream asks for, so that
// one session class serves both listeners.
#include <cstddef>
#include <memory>
#include <span>

#include <asio/buffer.hpp>
#include <asio/ip/tcp.hpp>

namespace kestrovia::server {

class ClientStream {
 public:
  // What the stream needs of the socket before it can go on.
  enum class Wait { kNone, kReadable, kWritable };
  struct Result {
    std::size_t bytes = 0;
    asio::error_code error;  // would_block with `wait` set when it must wait
    Wait wait = Wait::kNone;
    // Bytes past `bytes` that a write took in hand without sending them:
    // the next write must offer them again first, unchanged.
    std::size_t held = 0;
    // Bytes a handshake step or a read took off the socket, chat or not
    // (TLS records that carry none count too): what the bounds on a
    // client's input judge.
    std::size_t received = 0;
  };

  explicit ClientStream(asio::ip::tcp::socket socket) : socket_(std::move(socket)) {}
  virtual ~ClientStream() = default;
  ClientStream(const ClientStream&) = delete;
  ClientStream& operator=(const ClientStream&) = delete;

  asio::ip::tcp::socket& Socket() { return socket_; }

  // One step of the opening handshake; done when it returns neither an
  // error nor a wait (at once for bare TCP). It takes at most
  // `scratch.size()` bytes off the socket, through `scratch`.
  virtual Result Handshake(std::span<char> scratch) = 0;
  // Takes at most `into.size()` bytes off the socket, whatever they turn
  // out to carry, so that a turn of the loop stays bounded. A wait of
  // kNone with would_block: bytes were taken but no chat came of them yet,
  // try again in a later turn.
  virtual Result ReadSome(std::span<char> into) = 0;
  // One gathering write; may run on any thread while the loop's waits.
  virtual Result WriteSome(std::span<const asio::const_buffer> buffers) = 0;
  // Whether bytes already taken from the socket wait to be read, which no
  // wait on the socket would announce.
  virtual bool HasBuffered() const = 0;
  // Says goodbye at the stream's own level, without waiting.
  virtual void Shutdown() = 0;

 private:
  asio::ip::tcp::socket socket_;
};

// The socket as it is.
std::unique_ptr<ClientStream> PlainStream(asio::ip::tcp::socket socket);

}  // namespace kestrovia::server
