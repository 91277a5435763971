#include "tls_client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/x509.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <stdexcept>

#include "test_certificate.h"

namespace kestrovia::server::testing {
namespace {

// Waits for what OpenSSL asked for; false when the time ran out.
bool WaitFor(int fd, SSL* ssl, int ret, std::chrono::steady_clock::time_point deadline) {
  const int error = SSL_get_error(ssl, ret);
  if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) return false;
  pollfd p{fd, static_cast<short>(error == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT), 0};
  return poll(&p, 1, RemainingMs(deadline)) > 0;
}

}  // namespace

TlsClient::TlsClient(std::uint16_t port, Options options) {
  // OpenSSL writes the socket with write(2): a connection the server reset
  // would end the test with SIGPIPE rather than fail a write.
  static const bool kSigpipeIgnored = std::signal(SIGPIPE, SIG_IGN) != SIG_ERR;
  (void)kSigpipeIgnored;
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) throw std::runtime_error("socket: " + std::to_string(errno));
  if (options.receive_buffer > 0) {
    setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &options.receive_buffer, sizeof options.receive_buffer);
  }
  if (options.source) {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, options.source, &local.sin_addr);
    if (bind(fd_, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
      throw std::runtime_error("bind " + std::string(options.source) + ": " + std::to_string(errno));
    }
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    // Reset before connect() returned: a refusal at the accept, on a busy
    // machine. Closed by the server, as if a moment later.
    if (errno == ECONNRESET) {
      Close();
      return;
    }
    throw std::runtime_error("connect: " + std::to_string(errno));
  }
  fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) | O_NONBLOCK);
  if (options.before_hello) options.before_hello();
  context_ = SSL_CTX_new(TLS_client_method());
  // TrySend offers what a record left over again, from a buffer that moves.
  SSL_CTX_set_mode(context_, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  if (options.max_version != 0) {
    // An old protocol only: the library's own floor and security level
    // would refuse it before the server could.
    SSL_CTX_set_min_proto_version(context_, options.max_version);
    SSL_CTX_set_max_proto_version(context_, options.max_version);
    SSL_CTX_set_security_level(context_, 0);
    SSL_CTX_set_cipher_list(context_, "ALL:@SECLEVEL=0");
  }
  ssl_ = SSL_new(context_);
  SSL_set_fd(ssl_, fd_);
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  for (;;) {
    ERR_clear_error();
    const int ret = SSL_connect(ssl_);
    if (ret == 1) {
      handshaken_ = true;
      break;
    }
    if (!WaitFor(fd_, ssl_, ret, deadline)) break;
  }
}

TlsClient::~TlsClient() {
  if (ssl_) SSL_free(ssl_);
  if (context_) SSL_CTX_free(context_);
  Close();
}

void TlsClient::Close() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

std::string TlsClient::PeerFingerprint() const {
  X509* cert = SSL_get0_peer_certificate(ssl_);
  if (!cert) return {};
  unsigned char* der = nullptr;
  const int size = i2d_X509(cert, &der);
  std::string text = FingerprintOfDer(der, size);
  OPENSSL_free(der);
  return text;
}

void TlsClient::Send(BytesView bytes) {
  if (fd_ < 0 || !handshaken_) throw std::runtime_error("TLS send on a connection that is not open");
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (!bytes.empty()) {
    ERR_clear_error();
    std::size_t written = 0;
    const int ret = SSL_write_ex(ssl_, bytes.data(), bytes.size(), &written);
    if (ret == 1) {
      bytes.remove_prefix(written);
      continue;
    }
    if (!WaitFor(fd_, ssl_, ret, deadline)) throw std::runtime_error("TLS send failed");
  }
}

std::size_t TlsClient::TrySend(BytesView bytes) {
  std::size_t taken = 0;
  while (fd_ >= 0 && handshaken_ && taken < bytes.size()) {
    ERR_clear_error();
    std::size_t written = 0;
    if (SSL_write_ex(ssl_, bytes.data() + taken, bytes.size() - taken, &written) != 1) break;
    taken += written;
  }
  return taken;
}

int TlsClient::TryKeyUpdates(int count, bool ask_for_theirs) {
  int sent = 0;
  while (fd_ >= 0 && handshaken_ && sent < count) {
    ERR_clear_error();
    // One waits inside OpenSSL until the socket takes it; no second is
    // asked for before then.
    if (SSL_get_key_update_type(ssl_) == SSL_KEY_UPDATE_NONE) {
      if (SSL_key_update(ssl_, ask_for_theirs ? SSL_KEY_UPDATE_REQUESTED : SSL_KEY_UPDATE_NOT_REQUESTED) != 1) break;
    }
    if (SSL_do_handshake(ssl_) != 1) break;
    ++sent;
  }
  return sent;
}

MessageReader::ReadResult TlsClient::ReadOnce(int timeout_ms) {
  if (fd_ < 0 || !handshaken_) return ReadResult::kClosed;
  const auto sink = [this](BytesView message) { messages_.emplace_back(message); };
  // As RawClient: a message that may go on is shown once the stream is quiet.
  const StreamDecoder::Lack lack = decoder_.Lacks();
  const bool waiting = lack != StreamDecoder::Lack::kNothing;
  const int quiet_ms = lack == StreamDecoder::Lack::kEnd ? 1 : 200;
  if (SSL_pending(ssl_) == 0) {
    pollfd p{fd_, POLLIN, 0};
    const int ready = poll(&p, 1, waiting ? std::min(timeout_ms, quiet_ms) : timeout_ms);
    if (ready == 0) {
      if (!waiting) return ReadResult::kTimeout;
      const std::size_t before = messages_.size();
      decoder_.Pause(sink);
      return messages_.size() != before ? ReadResult::kData : ReadResult::kTimeout;
    }
    if (ready < 0) return errno == EINTR ? ReadResult::kTimeout : ReadResult::kClosed;
  }
  std::array<char, 64 * 1024> buffer;
  std::size_t n = 0;
  ERR_clear_error();
  if (SSL_read_ex(ssl_, buffer.data(), buffer.size(), &n) != 1) {
    const int error = SSL_get_error(ssl_, 0);
    return error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE ? ReadResult::kTimeout : ReadResult::kClosed;
  }
  decoder_.Feed(BytesView(buffer.data(), n), sink);
  return ReadResult::kData;
}

}  // namespace kestrovia::server::testing
