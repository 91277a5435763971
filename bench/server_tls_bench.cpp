// The chat server's TLS port beside its plain one, in the same run of the
// same server and with the same load client: one line to the last of 1,000
// receivers over TLS and over plain TCP; memory per held connection, 5,000
// over TLS and 5,000 plain, and per connection to the TLS port that has
// sent nothing; and a good TLS client's echo while a crowd from
// many addresses starts 1,000 handshakes a second under the default limits.
#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/resource.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench_rows.h"
#include "load_client.h"
#include "ngircd_process.h"
#include "peer_process.h"
#include "protocol/codec.h"
#include "server/test_certificate.h"
#include "support/server_process.h"

namespace {

using kestrovia::Bytes;
using kestrovia::BytesView;
using kestrovia::server::testing::ServerProcess;
using namespace kestrovia::bench;

constexpr int kReceivers = 1000;
// RssPerHeld waits for its connections in groups of 500, so this has to be a multiple of 500 for
// the last ones to be waited for.
constexpr int kHeld = 5000;
constexpr int kLatencySamples = 200;
constexpr int kThroughputLines = 2000;
constexpr int kInFlight = 128;
constexpr int kRepetitions = 3;
constexpr int kHandshakesPerSecond = 1000;
constexpr int kFloodSeconds = 20;
// Within the default pace of a sender (10 lines a second).
constexpr auto kEchoInterval = std::chrono::milliseconds(150);

// For the servers that take thousands of connections opened without a source address of their own.
// EchoUnderHandshakes leaves these options out and runs under the defaults.
const std::vector<std::string> kUnthrottled = {
    "--lines-per-second",     "0", "--room-lines-per-second",       "0", "--max-clients-per-address", "0",
    "--max-unidentified-per-address", "0", "--max-unidentified-per-24", "0", "--connects-per-second",     "0",
    "--max-unidentified",     "0", "--registration-timeout",        "0"};

Protocol Chat() {
  return ChatProtocol([](const std::string& text) { return kestrovia::BuildChatFrame(1, "sender", text); });
}

// Every TLS connection of the bench, by descriptor.
std::vector<SSL*> g_ssl(1 << 17, nullptr);
// Set by main before the first TLS connection and shared by all of them, the threads of the
// handshake crowd included.
SSL_CTX* g_client_context = nullptr;

// Waits until an SSL call that returned `ret` can be tried again. False means a real error, or 60
// s without the socket becoming ready. The direction comes from OpenSSL, not from the caller,
// since a write may have to wait for a read and the other way round.
bool WaitSsl(int fd, SSL* ssl, int ret) {
  const int error = SSL_get_error(ssl, ret);
  if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) return false;
  pollfd p{fd, static_cast<short>(error == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT), 0};
  return poll(&p, 1, 60000) > 0;
}

// A connection, TLS when `tls`, non-blocking once connected; -1 when the
// handshake failed and `may_fail`.
int Open(std::uint16_t port, bool tls, const char* source = nullptr, bool may_fail = false) {
  const int fd = Connect(port, source, may_fail);
  if (fd < 0) return -1;
  // Connect runs on a blocking socket; from here on waiting is done with poll, so a stuck
  // handshake ends after WaitSsl's 60 s.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  if (!tls) return fd;
  SSL* ssl = SSL_new(g_client_context);
  SSL_set_fd(ssl, fd);
  for (;;) {
    // SSL_get_error also looks at the thread's error queue, so an entry left by an earlier call on
    // another connection would be taken for a failure of this one.
    ERR_clear_error();
    const int ret = SSL_connect(ssl);
    if (ret == 1) break;
    if (!WaitSsl(fd, ssl, ret)) {
      // The connection is not in g_ssl yet, so it is released here by hand and not through Close.
      SSL_free(ssl);
      close(fd);
      if (may_fail) return -1;
      Fail("TLS handshake");
    }
  }
  // The table is indexed by descriptor and never resized. Threads can fill it at the same time
  // because open descriptors have different numbers and so different slots.
  g_ssl[static_cast<std::size_t>(fd)] = ssl;
  return fd;
}

void Close(int fd) {
  if (SSL* ssl = g_ssl[static_cast<std::size_t>(fd)]) {
    SSL_free(ssl);
    // Cleared before close, because the kernel hands the number out again at once, possibly to
    // another thread. A stale pointer would make a later plain connection look like a TLS one.
    g_ssl[static_cast<std::size_t>(fd)] = nullptr;
  }
  close(fd);
}

// Follows recv for both kinds of connection: a positive count, 0 once the connection has ended or
// failed under TLS, and -1 with EAGAIN when there is nothing to read yet.
ssize_t Read(int fd, char* into, std::size_t size) {
  SSL* ssl = g_ssl[static_cast<std::size_t>(fd)];
  if (!ssl) return recv(fd, into, size, MSG_DONTWAIT);
  // Everything the records hold, since a wait on the socket would not
  // announce what OpenSSL took from it already.
  std::size_t total = 0;
  while (total < size) {
    std::size_t n = 0;
    ERR_clear_error();
    if (SSL_read_ex(ssl, into + total, size - total, &n) != 1) {
      const int error = SSL_get_error(ssl, 0);
      if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) break;
      // Bytes read before the end are handed over first; the next call then returns 0.
      return total > 0 ? static_cast<ssize_t>(total) : 0;
    }
    total += n;
  }
  if (total == 0) errno = EAGAIN;
  return total > 0 ? static_cast<ssize_t>(total) : -1;
}

// Returns once all bytes are handed over, waiting on the non-blocking socket as needed, so a
// receiver that stops reading holds up the caller.
void Send(int fd, BytesView bytes) {
  SSL* ssl = g_ssl[static_cast<std::size_t>(fd)];
  while (!bytes.empty()) {
    std::size_t n = 0;
    if (ssl) {
      ERR_clear_error();
      const int ret = SSL_write_ex(ssl, bytes.data(), bytes.size(), &n);
      // After a wait n is still 0, so the next pass repeats the write with the same bytes, as
      // OpenSSL asks of a retry.
      if (ret != 1 && !WaitSsl(fd, ssl, ret)) Fail("TLS send");
    } else {
      const ssize_t sent = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      // EAGAIN and EINTR lead to the poll below and another try; other errors end the bench.
      if (sent < 0 && errno != EAGAIN && errno != EINTR) Fail("send");
      if (sent < 0) {
        pollfd p{fd, POLLOUT, 0};
        poll(&p, 1, 60000);
      }
      n = sent > 0 ? static_cast<std::size_t>(sent) : 0;
    }
    bytes.remove_prefix(n);
  }
}

// Reads each of `fds` until it has shown `needle`.
void WaitForEach(const std::vector<int>& fds, BytesView needle) {
  std::vector<Bytes> seen(fds.size());
  std::vector<bool> done(fds.size(), false);
  std::size_t left = fds.size();
  std::vector<pollfd> polls(fds.size());
  std::vector<char> buffer(64 * 1024);
  const auto deadline = Clock::now() + std::chrono::seconds(120);
  while (left > 0) {
    if (Clock::now() > deadline) Fail("waiting for '" + std::string(needle) + "'");
    for (std::size_t i = 0; i < fds.size(); ++i) polls[i] = {fds[i], POLLIN, 0};
    // The short timeout brings the loop back to the deadline check when no socket has anything to
    // read.
    poll(polls.data(), polls.size(), 100);
    for (std::size_t i = 0; i < fds.size(); ++i) {
      // Bytes that OpenSSL has already decrypted no longer show up as POLLIN on the socket, so
      // they have to be asked for separately.
      const bool pending = g_ssl[static_cast<std::size_t>(fds[i])] && SSL_pending(g_ssl[static_cast<std::size_t>(fds[i])]);
      if (!(polls[i].revents & POLLIN) && !pending) continue;
      const ssize_t got = Read(fds[i], buffer.data(), buffer.size());
      if (got == 0) Fail("closed while waiting for '" + std::string(needle) + "'");
      // Connections that are done are still read, or their unread bytes would make each poll
      // return at once. What they receive is dropped, and a close still counts as a failure.
      if (got < 0 || done[i]) continue;
      seen[i].append(buffer.data(), static_cast<std::size_t>(got));
      if (seen[i].find(needle) != Bytes::npos) {
        done[i] = true;
        --left;
        // Swapping with an empty string gives the memory back, which clear() need not do.
        Bytes().swap(seen[i]);
      }
    }
  }
}

// The server is started with TLS port 0, so the system picks the number and the log is where to
// find it. stoul stops at the first character that is not a digit: a line ending in ":40123" gives
// 40123.
std::uint16_t TlsPort(const ServerProcess& server) {
  if (!server.WaitForLog("listening for TLS on 127.0.0.1:")) Fail("no TLS port");
  const std::string log = server.LogText();
  const std::string marker = "listening for TLS on 127.0.0.1:";
  return static_cast<std::uint16_t>(std::stoul(log.substr(log.find(marker) + marker.size())));
}

struct Files {
  std::string cert, key;
};

Files WriteCertificate(const std::filesystem::path& dir) {
  const auto made = kestrovia::server::testing::MakeTestCertificate("bench");
  // The temporary stream is closed at the end of the statement, so the file is complete before a
  // server is started on it.
  std::ofstream(dir / "cert.pem") << made.cert_pem;
  std::ofstream(dir / "key.pem") << made.key_pem;
  return {(dir / "cert.pem").string(), (dir / "key.pem").string()};
}

std::unique_ptr<ServerProcess> StartServer(const Files& files, std::vector<std::string> limits) {
  std::vector<std::string> args = {"--port", "0", "--tls-port", "0", "--tls-cert", files.cert, "--tls-key", files.key};
  args.insert(args.end(), limits.begin(), limits.end());
  auto server = ServerProcess::Start(args);
  if (!server) Fail("the server did not start");
  return server;
}

// 1,000 receivers and a sender, all plain or all TLS, on the same server.
Figures MeasureFanOut(const ServerProcess& server, std::uint16_t port, bool tls, int round) {
  std::vector<int> receivers;
  for (int i = 0; i < kReceivers; ++i) receivers.push_back(Open(port, tls));
  const int sender = Open(port, tls);
  std::vector<int> everybody = receivers;
  everybody.push_back(sender);
  WaitForEach(everybody, kestrovia::kIdentificationWord);
  // Nicks such as "p0_17" and "t0_17" do not repeat between the plain and TLS rounds, which share
  // one server.
  const std::string prefix = (tls ? "t" : "p") + std::to_string(round) + "_";
  for (int i = 0; i < kReceivers; ++i) {
    Send(receivers[static_cast<std::size_t>(i)],
         kestrovia::BuildChatFrame(0, prefix + std::to_string(i), kestrovia::kIdentificationWord));
  }
  Send(sender, kestrovia::BuildChatFrame(0, "sender", kestrovia::kIdentificationWord));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const std::string sync = "sync" + prefix;
  Send(sender, Chat().line(sync));
  // Measuring starts once each connection has shown the sync line, the sender too since it gets
  // its own lines back. The closing bar makes sure that the whole text has arrived.
  WaitForEach(everybody, sync + "|");
  const pid_t pid = server.Pid();
  // Read and Send are passed in so that the same load code drives plain and TLS connections; they
  // look up in g_ssl which kind a descriptor is.
  const Figures figures =
      Measure(sender, receivers, {sender}, Chat(), kLatencySamples, kThroughputLines, kInFlight,
              [pid] { return CpuSeconds(pid); }, &Read, &Send);
  for (const int fd : everybody) Close(fd);
  // The server has seen everybody leave before the next round joins.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  return figures;
}

// The same over ngircd's TLS port: 1,000 receivers and a sender in one
// channel, each line a PRIVMSG.
Figures MeasureNgircdTls(const Files& files) {
  NgircdProcess daemon(NgircdProcess::TlsFiles{files.cert, files.key});
  // Its TLS port opens with the plain one; a handshake tells.
  std::vector<int> receivers;
  for (int i = 0; i < kReceivers; ++i) receivers.push_back(Open(daemon.TlsPort(), true));
  const int sender = Open(daemon.TlsPort(), true);
  std::vector<int> everybody = receivers;
  everybody.push_back(sender);
  for (std::size_t i = 0; i < everybody.size(); ++i) {
    const std::string nick = i < receivers.size() ? "user" + std::to_string(i) : "sender";
    Send(everybody[i], "NICK " + nick + "\r\nUSER u 0 * :u\r\nJOIN #bench\r\n");
  }
  // Numeric 366 ends the list of names that a server sends after a JOIN, so it shows that the
  // client is in the channel.
  WaitForEach(everybody, " 366 ");
  Send(sender, IrcProtocol().line("sync"));
  // Only the receivers are waited for, because IRC does not send a PRIVMSG back to its sender.
  WaitForEach(receivers, ":sync\r\n");
  const pid_t pid = daemon.Pid();
  const Figures figures = Measure(sender, receivers, {sender}, IrcProtocol(), kLatencySamples, kThroughputLines,
                                  kInFlight, [pid] { return CpuSeconds(pid); }, &Read, &Send);
  for (const int fd : everybody) Close(fd);
  return figures;
}

// Bytes of the server's RSS per connection: 5,000 connected that have had
// the request to identify, over a fresh server's own.
double RssPerHeld(const Files& files, bool tls) {
  // Each measurement starts its own server, so memory that an earlier load left behind is not in
  // the baseline.
  auto server = StartServer(files, kUnthrottled);
  const std::uint16_t port = tls ? TlsPort(*server) : server->Port();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const double before = ProcStatusBytes(server->Pid(), "VmRSS:");
  std::vector<int> held;
  for (int i = 0; i < kHeld; ++i) {
    held.push_back(Open(port, tls));
    // Runs at i = 499, 999 and so on, over the 500 newest connections. At the end each one has
    // finished its handshake and received the request.
    if (i % 500 == 499) WaitForEach(std::vector<int>(held.end() - 500, held.end()), kestrovia::kIdentificationWord);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const double after = ProcStatusBytes(server->Pid(), "VmRSS:");
  // The growth is divided by kHeld, so a connection that the server closed early would make the
  // figure too small.
  if (server->LogText().find(" disconnect #") != std::string::npos) Fail("a held connection was closed");
  for (const int fd : held) Close(fd);
  server->Stop();
  // A growth of 50 MB, for example, comes to 10,000 bytes per connection.
  return (after - before) / kHeld;
}

// Descriptors the process has open.
std::size_t OpenDescriptors(pid_t pid) {
  // Unlike readdir, directory_iterator leaves out "." and "..", so nothing has to be subtracted.
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
    ++count;
  }
  return count;
}

// The same for 5,000 connections to the TLS port that have sent nothing yet
// (a scan, a crowd waiting for the registration timeout), once the server
// has accepted them all.
double RssPerSilent(const Files& files) {
  auto server = StartServer(files, kUnthrottled);
  const std::uint16_t port = TlsPort(*server);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const double before = ProcStatusBytes(server->Pid(), "VmRSS:");
  const std::size_t descriptors = OpenDescriptors(server->Pid());
  std::vector<int> silent;
  // Connect and not Open: no TLS handshake is started, so the server gets no byte from these
  // clients.
  for (int i = 0; i < kHeld; ++i) silent.push_back(Connect(port));
  const auto deadline = Clock::now() + std::chrono::seconds(60);
  // connect() succeeds as soon as the kernel has queued the connection, before the server accepts
  // it. The server's own descriptor count shows the accepts: from 20 at the start it has to reach
  // 5,020.
  while (OpenDescriptors(server->Pid()) < descriptors + kHeld) {
    if (Clock::now() > deadline) Fail("the server did not accept every silent connection");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const double after = ProcStatusBytes(server->Pid(), "VmRSS:");
  for (const int fd : silent) close(fd);
  server->Stop();
  return (after - before) / kHeld;
}

struct Echo {
  double p50_us = 0, p99_us = 0;
  int handshakes = 0, refused = 0;
};

// A good TLS client's echo, a line every 150 ms, while 4 threads from 2,000
// loopback addresses start handshakes at `rate` a second in all (each
// closed once done), under the server's default limits.
Echo EchoUnderHandshakes(const Files& files, int rate) {
  auto server = StartServer(files, {});
  const std::uint16_t port = TlsPort(*server);
  const int good = Open(port, true, "127.250.0.1");
  WaitForEach({good}, kestrovia::kIdentificationWord);
  Send(good, kestrovia::BuildChatFrame(0, "good", kestrovia::kIdentificationWord));
  // The timed lines start only after the good client's own nick has come back to it.
  WaitForEach({good}, "\xF0good\x80\xF0");
  std::atomic<bool> stop{false};
  std::atomic<int> handshakes{0}, refused{0};
  std::vector<std::thread> crowd;
  constexpr int kThreads = 4;
  for (int t = 0; t < kThreads; ++t) {
    crowd.emplace_back([&, t] {
      // At 1,000 a second each of the 4 threads starts one every 4,000 us, or 250 a second. The
      // max keeps a rate of 0 from dividing by zero.
      const auto interval = std::chrono::microseconds(1000000 * kThreads / std::max(1, rate));
      auto next = Clock::now();
      // Thread t takes the indexes t, t + 4, t + 8 and so on. As 2,000 is divisible by 4, no two
      // threads share a source address, and each goes round 500 of them.
      for (int i = t; !stop; i += kThreads) {
        next += interval;
        const std::string source = Host(i % 2000);
        // Failure is allowed here: an attempt that the server turns away is counted and does not
        // end the bench.
        const int fd = Open(port, true, source.c_str(), true);
        if (fd < 0) {
          ++refused;
        } else {
          ++handshakes;
          Close(fd);
        }
        // Returns at once when the thread is behind its schedule, so time lost in a slow handshake
        // is made up by the next ones.
        std::this_thread::sleep_until(next);
      }
    });
  }
  std::vector<double> trips;
  std::vector<char> buffer(64 * 1024);
  const auto end = Clock::now() + std::chrono::seconds(rate > 0 ? kFloodSeconds : 10);
  for (int i = 0; Clock::now() < end; ++i) {
    const std::string text = "echo" + std::to_string(i);
    const Bytes line = kestrovia::BuildChatFrame(1, "good", text);
    const auto sent = Clock::now();
    Send(good, line);
    Bytes seen;
    // Other frames may arrive first; the search runs over everything received since the send until
    // the exact line has come back.
    while (seen.find(line) == Bytes::npos) {
      pollfd p{good, POLLIN, 0};
      if (!SSL_pending(g_ssl[static_cast<std::size_t>(good)])) poll(&p, 1, 1000);
      const ssize_t got = Read(good, buffer.data(), buffer.size());
      if (got == 0) Fail("the good client was closed");
      if (got > 0) seen.append(buffer.data(), static_cast<std::size_t>(got));
    }
    // Taken before the pause, so the 150 ms between lines are not part of the trip.
    trips.push_back(Micros(Clock::now() - sent));
    std::this_thread::sleep_for(kEchoInterval);
  }
  stop = true;
  for (auto& thread : crowd) thread.join();
  Close(good);
  server->Stop();
  std::sort(trips.begin(), trips.end());
  // At most about 134 trips fit into 20 s. With 133 of them p99 is the element at index 131, the
  // second slowest, so a single outlier does not set it. The loop above runs at least once, so the
  // vector is not empty.
  return {trips[trips.size() / 2], trips[trips.size() * 99 / 100], handshakes.load(), refused.load()};
}

}  // namespace

int main() {
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);
  // Checked after raising the soft limit, since the held connections alone take 5,000 descriptors
  // here and as many in the server, which inherits the limit.
  if (limit.rlim_cur < 2 * kHeld + 100) Fail("descriptor hard limit too low");
  g_client_context = SSL_CTX_new(TLS_client_method());
  // The process id in the name keeps two runs at the same time from overwriting each other's
  // certificate.
  const auto dir = std::filesystem::temp_directory_path() / ("kestrovia-tls-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const Files files = WriteCertificate(dir);

  const std::string group = "server TLS";
  {
    auto server = StartServer(files, kUnthrottled);
    const std::uint16_t tls_port = TlsPort(*server);
    std::vector<double> plain_median, tls_median, plain_rate, tls_rate, plain_cpu, tls_cpu;
    std::vector<double> peer_median, peer_rate;
    for (int rep = 0; rep < kRepetitions; ++rep) {
      // Without ngircd these vectors stay empty, and the rows comparing against it are left out
      // further down.
      if (NgircdProcess::Available()) {
        const Figures f = MeasureNgircdTls(files);
        peer_median.push_back(f.median_us);
        peer_rate.push_back(f.lines_per_second);
        std::printf("rep %d ngircd TLS: %.0f us / %.0f lines/s / %.2f us cpu\n", rep, f.median_us, f.lines_per_second,
                    f.cpu_us_per_line);
      }
      // Alternating, so that neither always runs on a warmer machine.
      for (const bool tls : rep % 2 == 0 ? std::vector<bool>{false, true} : std::vector<bool>{true, false}) {
        // Plain and TLS rounds use the same server process, one after the other, so they differ in
        // the transport and not in the server's settings.
        const Figures f = MeasureFanOut(*server, tls ? tls_port : server->Port(), tls, rep);
        (tls ? tls_median : plain_median).push_back(f.median_us);
        (tls ? tls_rate : plain_rate).push_back(f.lines_per_second);
        (tls ? tls_cpu : plain_cpu).push_back(f.cpu_us_per_line);
        std::printf("rep %d %s: %.0f us / %.0f lines/s / %.2f us cpu\n", rep, tls ? "TLS" : "plain", f.median_us,
                    f.lines_per_second, f.cpu_us_per_line);
        std::fflush(stdout);
      }
    }
    server->Stop();
    const double median = Median(tls_median), plain = Median(plain_median);
    PrintRow(group, "line to 1000 TLS clients, latency to the last, median", median, "us",
             "the same over plain TCP, same server and run", plain, "at most 1.3x plain", GoalIf(median <= 1.3 * plain));
    PrintRow(group, "lines/s to all 1000 TLS clients, sustained", Median(tls_rate), "lines/s", "plain TCP",
             Median(plain_rate), "", Goal::kNone);
    if (!peer_median.empty()) {
      PrintRow(group, "line to 1000 TLS clients, latency to the last, median", median, "us",
               "ngircd's TLS port, same client", Median(peer_median), "no worse than ngircd",
               GoalIf(median <= Median(peer_median)));
      PrintRow(group, "lines/s to all 1000 TLS clients, sustained", Median(tls_rate), "lines/s", "ngircd's TLS port",
               Median(peer_rate), "", Goal::kNone);
    }
    PrintRow(group, "server CPU per relayed line, TLS", Median(tls_cpu), "us", "plain TCP", Median(plain_cpu), "",
             Goal::kNone);
  }
  {
    // Also the reference for the silent connections below, so the plain case is measured once.
    const double plain = RssPerHeld(files, false);
    const double tls = RssPerHeld(files, true);
    PrintRow(group, "RSS per held connection, 5000 TLS", tls, "B", "5000 plain", plain, "at most 2x plain",
             GoalIf(tls <= 2 * plain));
    PrintRow(group, "RSS per connection to the TLS port that sent nothing, 5000", RssPerSilent(files), "B",
             "5000 plain, held", plain, "", Goal::kNone);
  }
  {
    // Each call starts its own server, so the flood run takes over no state or counted connections
    // from the quiet one.
    const Echo quiet = EchoUnderHandshakes(files, 0);
    const Echo flood = EchoUnderHandshakes(files, kHandshakesPerSecond);
    // The times are in microseconds: the row divides by 1000 for ms, while the goal compares with
    // 50,000 directly.
    PrintRow(group, "good TLS client's echo p99, 1000 handshakes/s from 2000 addresses", flood.p99_us / 1000, "ms",
             "no handshakes", quiet.p99_us / 1000, "under 50 ms", GoalIf(flood.p99_us < 50000));
    PrintRow(group, "handshakes done in " + std::to_string(kFloodSeconds) + " s (" + std::to_string(flood.refused) +
                 " refused or reset)",
             flood.handshakes, "handshakes", "-", 0, "", Goal::kNone);
  }
  std::filesystem::remove_all(dir);
  return 0;
}
