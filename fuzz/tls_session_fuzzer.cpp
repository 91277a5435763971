// What the server does with the bytes of a TLS connection: a whole chat
// server (its TLS listener, sessions, TLS streams and message handling)
// runs in this process on 127.0.0.1, and a client made with OpenSSL over
// memory BIOs talks to it through a real socket, so that the test can put
// any byte on the wire. The certificate is made when the target starts.
//
// Input: one byte m; m % 3 picks what is sent:
// - 0: one byte c, then the rest as application data after a real
//   handshake, c + 1 bytes a record (so frames cut across records and many
//   in one);
// - 1: the rest as raw bytes on the wire where the ClientHello belongs;
// - 2: a real handshake, then the rest as raw bytes on the wire, among the
//   records.
// m / 3 % 2 = 1 holds the client to TLS 1.2. With m / 6 % 2 = 1 the client
// asks for new keys with the application data: over TLS 1.2 it asks to
// renegotiate first (which the server refuses), over TLS 1.3 it sends a
// KeyUpdate that asks for the server's before each record.
//
// Checked:
// - no crash, leak or sanitizer report, and the server stops when asked
//   (its event loop runs dry);
// - a plain user who identified before the TLS client came still has its
//   own line relayed back afterwards: no TLS client stops the room;
// - no byte that the server sends to either client is a control byte.
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <utility>

#include <asio/io_context.hpp>

#include "fuzz_check.h"
#include "protocol/codec.h"
#include "server/chat_server.h"
#include "server/limits.h"
#include "server/log.h"
#include "server/tls_context.h"
#include "test_certificate.h"

namespace kestrovia::server {
namespace {

namespace fs = std::filesystem;

// How long the room may take to relay a line once the TLS client is done.
constexpr auto kPatience = std::chrono::seconds(5);

// The certificate and key in use for every input, as the server reads them:
// from files (made in a temp folder and removed again).
TlsContext& ServerTls() {
  static const std::unique_ptr<TlsContext> tls = [] {
    const testing::TestCertificate made = testing::MakeTestCertificate("fuzz");
    std::string folder = (fs::temp_directory_path() / "kestrovia-fuzz-tls-XXXXXX").string();
    FUZZ_CHECK(mkdtemp(folder.data()) != nullptr);
    const fs::path cert = fs::path(folder) / "cert.pem", key = fs::path(folder) / "key.pem";
    std::ofstream(cert, std::ios::binary) << made.cert_pem;
    std::ofstream(key, std::ios::binary) << made.key_pem;
    TlsContext::Loaded loaded = TlsContext::Load(cert.string(), key.string());
    fs::remove_all(folder);
    if (!loaded.context) std::fprintf(stderr, "cannot serve TLS: %s\n", loaded.error.c_str());
    FUZZ_CHECK(loaded.context != nullptr);
    // The server ignores SIGPIPE for the whole process (PrepareProcess), so
    // that a write to a client gone is an error, not the end.
    std::signal(SIGPIPE, SIG_IGN);
    return std::move(loaded.context);
  }();
  return *tls;
}

SSL_CTX* ClientContext() {
  static SSL_CTX* const context = [] {
    SSL_CTX* made = SSL_CTX_new(TLS_client_method());
    FUZZ_CHECK(made != nullptr);
    return made;
  }();
  return context;
}

Log& QuietLog() {
  static std::FILE* const sink = std::fopen("/dev/null", "w");
  static Log log(sink);
  return log;
}

// The limits of a server for a LAN, with the room's pace switched off: it
// would hold the user's line back behind what the TLS client sent.
Limits FuzzLimits() {
  Limits limits;
  limits.max_clients = 64;
  limits.room_lines_per_second = 0;
  limits.write_threads = 1;
  return limits;
}

// Each connection comes from an address of its own in 127.1.0.0 and up:
// thousands of inputs a minute leave as many connections in TIME_WAIT,
// which would use up the local ports of a single address.
int Connect(std::uint16_t port) {
  static std::uint32_t next_source = 0;
  const std::uint32_t n = next_source++ % (250u << 16);
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  FUZZ_CHECK(fd >= 0);
  sockaddr_in source{};
  source.sin_family = AF_INET;
  source.sin_addr.s_addr = htonl((127u << 24) | ((1u + (n >> 16)) << 16) | (n & 0xFFFFu));
  FUZZ_CHECK(bind(fd, reinterpret_cast<const sockaddr*>(&source), sizeof source) == 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  FUZZ_CHECK(connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0);
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  return fd;
}

// A client socket that sends what it is given as the socket takes it and
// keeps what comes back. Returns whether anything moved.
class Wire {
 public:
  explicit Wire(std::uint16_t port) : fd_(Connect(port)) {}
  ~Wire() { close(fd_); }
  Wire(const Wire&) = delete;
  Wire& operator=(const Wire&) = delete;

  void Put(BytesView bytes) { unsent_.append(bytes); }
  bool Move() {
    bool moved = false;
    while (!unsent_.empty() && !gone_) {
      const ssize_t n = send(fd_, unsent_.data(), unsent_.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n <= 0) {
        gone_ = n < 0 && errno != EAGAIN && errno != EWOULDBLOCK;
        break;
      }
      unsent_.erase(0, static_cast<std::size_t>(n));
      moved = true;
    }
    char buffer[16 * 1024];
    while (!closed_) {
      const ssize_t n = recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
      moved = true;
      if (n <= 0) {
        closed_ = true;
        break;
      }
      received_.append(buffer, static_cast<std::size_t>(n));
    }
    return moved;
  }
  // What came from the server and has not been taken yet.
  Bytes Take() { return std::exchange(received_, Bytes()); }
  bool Closed() const { return closed_; }

 private:
  int fd_;
  Bytes unsent_;
  Bytes received_;
  bool gone_ = false;    // the server no longer takes bytes
  bool closed_ = false;  // the server closed or reset the connection
};

// A TLS client over memory BIOs on a Wire: what it writes goes out through
// the wire, raw bytes can go out beside it.
class TlsPeer {
 public:
  TlsPeer(std::uint16_t port, bool tls12) : wire_(port), ssl_(SSL_new(ClientContext())) {
    FUZZ_CHECK(ssl_ != nullptr);
    if (tls12) SSL_set_max_proto_version(ssl_, TLS1_2_VERSION);
    from_server_ = BIO_new(BIO_s_mem());
    to_server_ = BIO_new(BIO_s_mem());
    SSL_set_bio(ssl_, from_server_, to_server_);  // the SSL owns both
    SSL_set_connect_state(ssl_);
  }
  ~TlsPeer() { SSL_free(ssl_); }
  TlsPeer(const TlsPeer&) = delete;
  TlsPeer& operator=(const TlsPeer&) = delete;

  bool Handshaken() const { return SSL_is_init_finished(ssl_) == 1; }
  // A client's request for a new handshake (TLS 1.2), sent with what it
  // writes next.
  void Renegotiate() { SSL_renegotiate(ssl_); }
  // A TLS 1.3 KeyUpdate that asks the server to update its keys too, sent
  // with what it writes next.
  void AskForKeyUpdate() { SSL_key_update(ssl_, SSL_KEY_UPDATE_REQUESTED); }
  void Write(BytesView bytes) {
    std::size_t written = 0;
    ERR_clear_error();
    if (SSL_write_ex(ssl_, bytes.data(), bytes.size(), &written) != 1) failed_ = true;
  }
  void WriteRaw(BytesView bytes) {
    Drain();
    wire_.Put(bytes);
  }
  // Moves bytes both ways and steps the TLS state; whether anything moved.
  bool Move() {
    Drain();
    bool moved = wire_.Move();
    const Bytes in = wire_.Take();
    if (!in.empty()) BIO_write(from_server_, in.data(), static_cast<int>(in.size()));
    if (failed_) return moved;
    ERR_clear_error();
    if (!Handshaken()) {
      if (SSL_do_handshake(ssl_) != 1 && !Wants()) failed_ = true;
    }
    while (Handshaken() && !failed_) {
      char buffer[16 * 1024];
      std::size_t n = 0;
      if (SSL_read_ex(ssl_, buffer, sizeof buffer, &n) != 1) {
        if (!Wants()) failed_ = true;
        break;
      }
      plain_.append(buffer, n);
      moved = true;
    }
    Drain();
    return moved;
  }
  const Bytes& Plain() const { return plain_; }
  bool Failed() const { return failed_ || wire_.Closed(); }

 private:
  bool Wants() {
    const int error = SSL_get_error(ssl_, 0);
    return error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE;
  }
  void Drain() {
    char buffer[16 * 1024];
    for (int n; (n = BIO_read(to_server_, buffer, sizeof buffer)) > 0;)
      wire_.Put(BytesView(buffer, static_cast<std::size_t>(n)));
  }

  Wire wire_;
  SSL* ssl_;
  BIO* from_server_ = nullptr;
  BIO* to_server_ = nullptr;
  Bytes plain_;
  bool failed_ = false;
};

// Turns the server's loop and the clients until nothing moves any more.
template <typename MoveClients>
void UntilQuiet(asio::io_context& io, MoveClients move_clients) {
  for (int quiet = 0; quiet < 3;) {
    const std::size_t handlers = io.poll();
    quiet = handlers == 0 && !move_clients() ? quiet + 1 : 0;
  }
}

bool HasControlByte(BytesView bytes) {
  return std::any_of(bytes.begin(), bytes.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return b < 0x20 || b == 0x7F;
  });
}

void Run(BytesView input) {
  if (input.empty()) return;
  const unsigned first = static_cast<unsigned char>(input[0]);
  const unsigned mode = first % 3;
  const bool tls12 = first / 3 % 2 == 1;
  const bool new_keys = first / 6 % 2 == 1;
  input.remove_prefix(1);
  std::size_t record = 0;
  if (mode == 0) {
    if (input.empty()) return;
    record = static_cast<unsigned char>(input[0]) + 1u;
    input.remove_prefix(1);
  }

  const Limits limits = FuzzLimits();
  asio::io_context io(1);
  ChatServer server(io, {asio::ip::address_v4::loopback(), 0}, limits, QuietLog());
  asio::ip::tcp::acceptor tls_listening = Listen(io, {asio::ip::address_v4::loopback(), 0}, limits);
  const std::uint16_t tls_port = tls_listening.local_endpoint().port();
  server.AddTlsListener(std::move(tls_listening), ServerTls());
  server.Start();

  auto user_wire = std::make_unique<Wire>(server.LocalEndpoint().port());
  Wire& user = *user_wire;
  Bytes user_saw;
  const auto move_user = [&] {
    const bool moved = user.Move();
    user_saw += user.Take();
    return moved;
  };
  user.Put(BuildChatFrame(0, "user", kIdentificationWord));
  UntilQuiet(io, move_user);
  FUZZ_CHECK(user_saw.find("\xF0user\x80\xF0") != Bytes::npos);

  {
    TlsPeer peer(tls_port, tls12);
    const auto move_both = [&] {
      const bool peer_moved = peer.Move();
      const bool user_moved = move_user();
      return peer_moved || user_moved;
    };
    if (mode != 1) {
      UntilQuiet(io, move_both);
      FUZZ_CHECK(peer.Handshaken());
    }
    if (mode == 0) {
      if (new_keys && tls12) peer.Renegotiate();
      for (std::size_t at = 0; at < input.size(); at += record) {
        if (new_keys && !tls12) peer.AskForKeyUpdate();
        peer.Write(input.substr(at, record));
      }
    } else {
      peer.WriteRaw(input);
    }
    UntilQuiet(io, move_both);
    FUZZ_CHECK(!HasControlByte(peer.Plain()));
  }

  // The TLS client has gone; the user speaks and hears itself.
  const Bytes line = "|1$user$still here|";
  user.Put(line);
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (user_saw.find(line) == Bytes::npos && std::chrono::steady_clock::now() < deadline) {
    // A timer (the sender's pace) may be what the line waits for.
    if (io.poll() == 0 && !move_user()) io.run_one_for(std::chrono::milliseconds(1));
  }
  FUZZ_CHECK(user_saw.find(line) != Bytes::npos);
  FUZZ_CHECK(!HasControlByte(user_saw));

  // The clients close first, so that their side keeps the TIME_WAIT, on
  // addresses of their own, rather than the server's ports.
  user_wire.reset();
  UntilQuiet(io, [] { return false; });
  server.Stop();
  io.restart();
  io.run();
}

}  // namespace
}  // namespace kestrovia::server

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kestrovia::server::Run(kestrovia::BytesView(reinterpret_cast<const char*>(data), size));
  return 0;
}
