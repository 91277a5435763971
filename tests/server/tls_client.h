#pragma once
// A TLS client of the server on 127.0.0.1, made with OpenSSL as any client
// could be: it accepts whatever certificate the server shows and reports
// its fingerprint, and cuts what it receives into messages with the
// client's own decoder.
#include <openssl/ssl.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "message_reader.h"
#include "protocol/bytes.h"
#include "protocol/stream_decoder.h"
#include "support/server_process.h"

namespace kestrovia::server::testing {

class TlsClient final : public ChatClient {
 public:
  struct Options {
    const char* source = nullptr;  // the loopback address to connect from
    int max_version = 0;           // e.g. TLS1_1_VERSION; 0: the library's
    int receive_buffer = 0;        // > 0: a small one, to fall behind soon
    // Runs once connected, before the first byte of the handshake.
    std::function<void()> before_hello = nullptr;
  };
  // Connects and shakes hands; Handshaken() says whether that worked.
  explicit TlsClient(std::uint16_t port, Options options);
  explicit TlsClient(std::uint16_t port) : TlsClient(port, Options{}) {}
  TlsClient(const TlsClient&) = delete;
  TlsClient& operator=(const TlsClient&) = delete;
  ~TlsClient();

  bool Handshaken() const { return handshaken_; }
  // The server certificate's SHA-256 fingerprint.
  std::string PeerFingerprint() const;
  // The negotiated protocol, such as "TLSv1.3".
  std::string Version() const { return SSL_get_version(ssl_); }

  // Each call one SSL_write, so one record or more of its own.
  void Send(BytesView bytes) override;
  // Records until the socket takes no more; a record it took only in part
  // stays in OpenSSL, and its bytes count as not taken.
  std::size_t TrySend(BytesView bytes) override;
  void Close() override;
  // TLS 1.3 KeyUpdates that ask the server for new keys of its own too, as
  // many as the socket takes of `count`; returns how many went.
  // (ask_for_theirs false: KeyUpdates that ask the server for nothing.)
  int TryKeyUpdates(int count, bool ask_for_theirs = true);

 private:
  ReadResult ReadOnce(int timeout_ms) override;

  int fd_ = -1;
  SSL_CTX* context_ = nullptr;
  SSL* ssl_ = nullptr;
  bool handshaken_ = false;
};

}  // namespace kestrovia::server::testing
