// The chat server under load: 5,000 connected clients, 1,000 of them
// identified; how long one chat line takes to reach the last of the 1,000,
// and how many lines a second the server relays to all of them. Baselines
// from the same run: a bare loop that writes each line to the same 1,000
// sockets, and one loopback round trip.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "protocol/codec.h"
#include "protocol/stream_decoder.h"
#include "server_process.h"

namespace {

using kestrovia::Bytes;
using kestrovia::BytesView;
using Clock = std::chrono::steady_clock;

constexpr int kClients = 5000;
constexpr int kReceivers = 1000;
constexpr int kLatencySamples = 300;
constexpr int kThroughputLines = 1000;
constexpr int kInFlight = 32;  // lines sent ahead of the slowest receiver
constexpr int kRoundTrips = 5000;

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "server_bench: %s (errno %d: %s)\n", what.c_str(), errno, std::strerror(errno));
  std::exit(1);
}

void PrintRow(const char* figure, double value, const char* unit, const char* baseline_name, double baseline,
              const char* goal = "-", const char* met = "-") {
  const double ratio = baseline != 0 ? value / baseline : 0;
  std::printf("BENCH|server|%s|%.4g|%s|%s|%.4g|%.3f|%s|%s\n", figure, value, unit, baseline_name, baseline, ratio,
              goal, met);
  std::fflush(stdout);
}

double Micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

int Listen(std::uint16_t& port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 || listen(fd, 4096) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    Fail("listen");
  }
  port = ntohs(address.sin_port);
  return fd;
}

int Connect(std::uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) Fail("connect");
  const int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

void SendAll(int fd, BytesView bytes) {
  while (!bytes.empty()) {
    const ssize_t n = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) Fail("send");
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

void ReadExactly(int fd, std::size_t size, Bytes& out) {
  out.resize(size);
  std::size_t got = 0;
  while (got < size) {
    const ssize_t n = recv(fd, out.data() + got, size - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) Fail("recv");
    got += static_cast<std::size_t>(n);
  }
}

// Reads every receiver through one epoll set and counts the chat lines each
// has had whole (two bars a line), the least a client must do to see one.
class Receivers {
 public:
  explicit Receivers(const std::vector<int>& fds) : fds_(fds), bars_(fds.size(), 0), epoll_(epoll_create1(0)) {
    for (std::size_t i = 0; i < fds.size(); ++i) {
      epoll_event ev{};
      ev.events = EPOLLIN;
      ev.data.u64 = i;
      if (epoll_ctl(epoll_, EPOLL_CTL_ADD, fds[i], &ev) != 0) Fail("epoll_ctl");
    }
  }
  ~Receivers() { close(epoll_); }

  void Expect(int lines) { arrivals_.assign(static_cast<std::size_t>(lines), 0); }
  int Complete() const { return complete_; }

  // Handles one batch of readiness; `on_complete` runs for each line that
  // has now reached every receiver.
  void Pump(const std::function<void(int line)>& on_complete) {
    std::array<epoll_event, 256> events;
    const int n = epoll_wait(epoll_, events.data(), static_cast<int>(events.size()), 60000);
    if (n == 0) Fail("no progress for a minute");
    for (int e = 0; e < n; ++e) {
      const std::size_t r = events[static_cast<std::size_t>(e)].data.u64;
      const ssize_t got = recv(fds_[r], buffer_.data(), buffer_.size(), 0);
      if (got <= 0) Fail("receiver closed");
      const int lines_before = bars_[r] / 2;
      bars_[r] += static_cast<int>(std::count(buffer_.data(), buffer_.data() + got, '|'));
      for (int line = lines_before; line < bars_[r] / 2; ++line) ++arrivals_[static_cast<std::size_t>(line)];
    }
    while (complete_ < static_cast<int>(arrivals_.size()) &&
           arrivals_[static_cast<std::size_t>(complete_)] == static_cast<int>(fds_.size())) {
      on_complete(complete_++);
    }
  }

 private:
  std::vector<int> fds_;
  std::vector<int> bars_;
  std::vector<int> arrivals_;
  int complete_ = 0;
  int epoll_;
  std::array<char, 64 * 1024> buffer_;
};

struct Figures {
  double median_us = 0;
  double worst_us = 0;
  double lines_per_second = 0;
};

Bytes Line(int i) { return kestrovia::BuildChatFrame(1, "user0", "line " + std::to_string(i)); }

// The same procedure for the server and the bare loop: `sender` is also one
// of the receivers, as a chat client sees its own line come back.
Figures Measure(int sender, const std::vector<int>& receivers) {
  Figures figures;
  Receivers reading(receivers);
  reading.Expect(kLatencySamples + kThroughputLines);
  std::vector<double> latencies;
  for (int i = 0; i < kLatencySamples; ++i) {
    const auto sent = Clock::now();
    SendAll(sender, Line(i));
    bool done = false;
    while (!done) reading.Pump([&](int) { done = true; });
    latencies.push_back(Micros(Clock::now() - sent));
  }
  std::sort(latencies.begin(), latencies.end());
  figures.median_us = latencies[latencies.size() / 2];
  figures.worst_us = latencies.back();

  const int first = kLatencySamples;
  const int end = first + kThroughputLines;
  int next = first;
  const auto start = Clock::now();
  for (; next < first + kInFlight; ++next) SendAll(sender, Line(next));
  while (reading.Complete() < end) {
    reading.Pump([&](int) {
      if (next < end) SendAll(sender, Line(next++));
    });
  }
  figures.lines_per_second = kThroughputLines / std::chrono::duration<double>(Clock::now() - start).count();
  return figures;
}

// The least a relay can do that keeps each line a write of its own, as the
// server does: cut what the first client sends at every second bar and
// write each line to every client in turn.
Figures MeasureBareFanOut() {
  std::uint16_t port = 0;
  const int listener = Listen(port);
  std::thread relay([listener] {
    std::vector<int> peers;
    for (int i = 0; i < kReceivers; ++i) {
      const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) Fail("accept");
      const int one = 1;
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      peers.push_back(fd);
    }
    std::array<char, 64 * 1024> buffer;
    Bytes pending;
    for (;;) {
      const ssize_t n = recv(peers[0], buffer.data(), buffer.size(), 0);
      if (n <= 0) break;
      pending.append(buffer.data(), static_cast<std::size_t>(n));
      std::size_t start = 0;
      for (;;) {
        const auto close_bar = pending.find('|', pending.find('|', start) + 1);
        if (close_bar == Bytes::npos) break;
        const BytesView line = BytesView(pending).substr(start, close_bar + 1 - start);
        for (const int fd : peers) SendAll(fd, line);
        start = close_bar + 1;
      }
      pending.erase(0, start);
    }
    for (const int fd : peers) close(fd);
  });
  std::vector<int> clients;
  for (int i = 0; i < kReceivers; ++i) clients.push_back(Connect(port));
  const Figures figures = Measure(clients[0], clients);
  for (const int fd : clients) close(fd);
  relay.join();
  close(listener);
  return figures;
}

double MeasureRoundTrip() {
  std::uint16_t port = 0;
  const int listener = Listen(port);
  const Bytes line = Line(0);
  std::thread echo([listener, size = line.size()] {
    const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    Bytes buffer;
    for (int i = 0; i < kRoundTrips; ++i) {
      ReadExactly(fd, size, buffer);
      SendAll(fd, buffer);
    }
    close(fd);
  });
  const int fd = Connect(port);
  Bytes buffer;
  std::vector<double> trips;
  for (int i = 0; i < kRoundTrips; ++i) {
    const auto sent = Clock::now();
    SendAll(fd, line);
    ReadExactly(fd, line.size(), buffer);
    trips.push_back(Micros(Clock::now() - sent));
  }
  echo.join();
  close(fd);
  close(listener);
  std::sort(trips.begin(), trips.end());
  return trips[trips.size() / 2];
}

struct ServerRun {
  Figures figures;
  int held = 0;
};

ServerRun MeasureServer() {
  using kestrovia::server::testing::ServerProcess;
  auto server = ServerProcess::Start();
  if (!server) Fail("the server did not start");
  std::vector<int> clients;
  Bytes request;
  constexpr int kBatch = 500;  // keeps the listen backlog short
  for (int first = 0; first < kClients; first += kBatch) {
    for (int i = first; i < first + kBatch; ++i) clients.push_back(Connect(server->Port()));
    for (int i = first; i < first + kBatch; ++i) {
      ReadExactly(clients[static_cast<std::size_t>(i)], kestrovia::kIdentificationWord.size(), request);
      if (request != kestrovia::kIdentificationWord) Fail("no identification request");
    }
  }
  const std::vector<int> receivers(clients.begin(), clients.begin() + kReceivers);
  for (int i = 0; i < kReceivers; ++i) {
    SendAll(receivers[static_cast<std::size_t>(i)],
            kestrovia::BuildChatFrame(0, "user" + std::to_string(i), kestrovia::kIdentificationWord));
  }
  // Each receiver has its last list, the one with everybody, before timing.
  for (const int fd : receivers) {
    kestrovia::StreamDecoder decoder;
    bool full = false;
    std::array<char, 64 * 1024> buffer;
    while (!full) {
      const ssize_t n = recv(fd, buffer.data(), buffer.size(), 0);
      if (n <= 0) Fail("recv during identification");
      decoder.Feed(BytesView(buffer.data(), static_cast<std::size_t>(n)), [&](BytesView m) {
        full = full || (m.front() == kestrovia::kUserListMark &&
                        std::count(m.begin(), m.end(), kestrovia::kNickEnd) == kReceivers);
      });
    }
  }

  ServerRun run;
  run.figures = Measure(receivers[0], receivers);
  const std::string log = server->LogText();
  if (log.find("connect #" + std::to_string(kClients) + " ") != std::string::npos &&
      log.find(" disconnect #") == std::string::npos) {
    run.held = kClients;
  }
  for (const int fd : clients) close(fd);
  server->Stop();
  return run;
}

}  // namespace

int main() {
  // Both ends of 5,000 connections live on this machine: the bench holds one
  // end, the server (which inherits the limit) the other.
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);
  if (limit.rlim_cur < kClients + 2 * kReceivers + 100) Fail("descriptor hard limit too low");

  const double round_trip = MeasureRoundTrip();
  const Figures bare = MeasureBareFanOut();
  const ServerRun server = MeasureServer();

  PrintRow("clients held at once", server.held, "clients", "-", 0, "at least 5000",
           server.held >= kClients ? "yes" : "no");
  PrintRow("line to 1000 clients, latency to the last, median", server.figures.median_us, "us",
           "bare fan-out loop, median", bare.median_us);
  PrintRow("line to 1000 clients, latency to the last, worst", server.figures.worst_us, "us",
           "bare fan-out loop, worst", bare.worst_us);
  PrintRow("line to 1000 clients, latency to the last, median vs round trip", server.figures.median_us, "us",
           "loopback ping-pong round trip, median", round_trip);
  PrintRow("lines relayed to 1000 clients, sustained", server.figures.lines_per_second, "lines/s",
           "bare fan-out loop", bare.lines_per_second);
  return 0;
}
