// What TLS itself costs the server per connection and per write, measured
// in this process on the server's own streams (TlsContext::Wrap and
// PlainStream, the same context options as the TLS listener), so that the
// figures of server_tls_bench can be split into what OpenSSL keeps and what
// the server adds:
// - heap held by a TLS stream once made (before any byte of the client),
//   after its handshake, and idle after a first line out, for TLS 1.3 and
//   1.2; counted with mallinfo2 around the server's calls only, so that the
//   client's side in this same process is left out;
// - time of one write of a chat line, TLS against plain, on sockets alike.
#include <fcntl.h>
#include <malloc.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench_rows.h"
#include "load_client.h"
#include "server/client_stream.h"
#include "server/test_certificate.h"
#include "server/tls_context.h"

namespace {

using kestrovia::server::ClientStream;
using kestrovia::server::TlsContext;
using namespace kestrovia::bench;

constexpr int kConnections = 1000;
constexpr int kWrites = 200000;
constexpr std::size_t kLineBytes = 100;  // a typed line in its frame
constexpr int kDrainEvery = 64;

// Heap bytes in use (the main arena: this bench has one thread).
std::size_t HeapInUse() {
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

// Runs `step`, adding what it left allocated to `into` (less than nothing
// when it gave back more than it took).
template <typename Step>
auto Counted(long long& into, Step step) {
  const auto before = static_cast<long long>(HeapInUse());
  auto result = step();
  into += static_cast<long long>(HeapInUse()) - before;
  return result;
}

struct Pair {
  int client_fd = -1;
  SSL* client = nullptr;  // null for a plain pair
  std::unique_ptr<ClientStream> server;
};

class Loopback {
 public:
  Loopback() : acceptor_(io_, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {}

  // A connected pair: a non-blocking client descriptor and the server's end.
  std::pair<int, asio::ip::tcp::socket> Connect() {
    const int fd = kestrovia::bench::Connect(acceptor_.local_endpoint().port());
    asio::ip::tcp::socket accepted = acceptor_.accept();
    accepted.non_blocking(true);
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    return {fd, std::move(accepted)};
  }

 private:
  asio::io_context io_;
  asio::ip::tcp::acceptor acceptor_;
};

void WaitEither(int a, int b) {
  pollfd polls[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
  poll(polls, 2, 10);
}

struct Heap {
  long long made = 0, handshake = 0, idle = 0;
};

// Makes `count` TLS connections and keeps them, counting the server's side.
Heap MeasureHeap(TlsContext& context, SSL_CTX* client_context, Loopback& loopback, int count) {
  Heap heap;
  std::vector<Pair> pairs;
  // One connection first, so that what OpenSSL sets up once is not counted.
  for (int i = 0; i <= count; ++i) {
    Heap one;
    auto [fd, socket] = loopback.Connect();
    Pair pair{.client_fd = fd, .client = SSL_new(client_context), .server = nullptr};
    SSL_set_fd(pair.client, fd);
    SSL_set_connect_state(pair.client);
    pair.server = Counted(one.made, [&, &socket = socket] { return context.Wrap(std::move(socket)); });
    char scratch[1024];
    for (int turn = 0;; ++turn) {
      if (turn > 2000) Fail("TLS handshake");
      ERR_clear_error();
      const bool client_done = SSL_do_handshake(pair.client) == 1;
      const ClientStream::Result step = Counted(one.handshake, [&] { return pair.server->Handshake(scratch); });
      if (step.error && step.error != asio::error::would_block) Fail("server handshake: " + step.error.message());
      if (!step.error && client_done) break;
      if (step.error && step.wait == ClientStream::Wait::kNone) continue;  // took bytes, wants more
      WaitEither(fd, pair.server->Socket().native_handle());
    }
    const std::string line(kLineBytes, 'x');
    const asio::const_buffer buffer = asio::buffer(line);
    char into[256];
    Counted(one.idle, [&] {
      pair.server->WriteSome(std::span<const asio::const_buffer>(&buffer, 1));
      return pair.server->ReadSome(into);  // nothing yet: it waits, as an idle session does
    });
    if (i > 0) {
      heap.made += one.made;
      heap.handshake += one.handshake;
      heap.idle += one.idle;
    }
    pairs.push_back(std::move(pair));
  }
  for (Pair& pair : pairs) {
    SSL_free(pair.client);
    pair.server.reset();
    close(pair.client_fd);
  }
  return {heap.made / count, heap.handshake / count, heap.idle / count};
}

// Microseconds of one WriteSome of a chat line, the client draining as it goes.
double MeasureWrite(Pair& pair) {
  const std::string line(kLineBytes, 'x');
  const asio::const_buffer buffer = asio::buffer(line);
  std::vector<char> drained(64 * 1024);
  double micros = 0;
  for (int i = 0; i < kWrites; ++i) {
    const auto start = Clock::now();
    const ClientStream::Result result = pair.server->WriteSome(std::span<const asio::const_buffer>(&buffer, 1));
    micros += Micros(Clock::now() - start);
    if (result.error || result.bytes != line.size()) Fail("write: " + result.error.message());
    if (i % kDrainEvery != kDrainEvery - 1) continue;
    for (;;) {
      std::size_t n = 0;
      if (pair.client) {
        ERR_clear_error();
        if (SSL_read_ex(pair.client, drained.data(), drained.size(), &n) != 1) break;
      } else if (const ssize_t got = recv(pair.client_fd, drained.data(), drained.size(), 0); got <= 0) {
        break;
      }
    }
  }
  return micros / kWrites;
}

Pair TlsPair(TlsContext& context, SSL_CTX* client_context, Loopback& loopback) {
  auto [fd, socket] = loopback.Connect();
  Pair pair{.client_fd = fd, .client = SSL_new(client_context), .server = context.Wrap(std::move(socket))};
  SSL_set_fd(pair.client, fd);
  SSL_set_connect_state(pair.client);
  char scratch[1024];
  for (;;) {
    ERR_clear_error();
    const bool client_done = SSL_do_handshake(pair.client) == 1;
    const ClientStream::Result step = pair.server->Handshake(scratch);
    if (step.error && step.error != asio::error::would_block) Fail("server handshake");
    if (!step.error && client_done) return pair;
    if (step.error && step.wait == ClientStream::Wait::kNone) continue;  // took bytes, wants more
    WaitEither(fd, pair.server->Socket().native_handle());
  }
}

}  // namespace

int main() {
  const auto dir = std::filesystem::temp_directory_path() / ("kestrovia-tls-cost-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const auto made = kestrovia::server::testing::MakeTestCertificate("bench");
  std::ofstream(dir / "cert.pem") << made.cert_pem;
  std::ofstream(dir / "key.pem") << made.key_pem;
  auto loaded = TlsContext::Load((dir / "cert.pem").string(), (dir / "key.pem").string());
  if (!loaded.context) Fail("TLS context: " + loaded.error);
  TlsContext& context = *loaded.context;
  Loopback loopback;

  const std::string group = "server TLS, in process";
  for (const int version : {TLS1_3_VERSION, TLS1_2_VERSION}) {
    SSL_CTX* client_context = SSL_CTX_new(TLS_client_method());
    SSL_CTX_set_max_proto_version(client_context, version);
    const Heap heap = MeasureHeap(context, client_context, loopback, kConnections);
    const std::string name = version == TLS1_3_VERSION ? "TLS 1.3" : "TLS 1.2";
    PrintRow(group, "heap of a " + name + " stream, made (before the client's first byte)",
             static_cast<double>(heap.made), "B", "-", 0, "", Goal::kNone);
    PrintRow(group, "heap of a " + name + " stream, after its handshake",
             static_cast<double>(heap.made + heap.handshake), "B", "-", 0, "", Goal::kNone);
    // The same as after the handshake while the record buffers go back.
    PrintRow(group, "heap of a " + name + " stream, idle after a line out",
             static_cast<double>(heap.made + heap.handshake + heap.idle), "B", "after its handshake",
             static_cast<double>(heap.made + heap.handshake), "", Goal::kNone);
    SSL_CTX_free(client_context);
  }

  SSL_CTX* client_context = SSL_CTX_new(TLS_client_method());
  Pair tls = TlsPair(context, client_context, loopback);
  auto [fd, socket] = loopback.Connect();
  Pair plain{.client_fd = fd, .client = nullptr, .server = kestrovia::server::PlainStream(std::move(socket))};
  // Alternating halves, so that neither always runs on a warmer machine.
  std::vector<double> tls_us, plain_us;
  for (int round = 0; round < 3; ++round) {
    tls_us.push_back(MeasureWrite(tls));
    plain_us.push_back(MeasureWrite(plain));
  }
  PrintRow(group, "one write of a 100-byte line, TLS 1.3", Median(tls_us), "us", "plain", Median(plain_us), "",
           Goal::kNone);
  SSL_free(tls.client);
  close(tls.client_fd);
  close(plain.client_fd);
  SSL_CTX_free(client_context);
  std::filesystem::remove_all(dir);
  return 0;
}
