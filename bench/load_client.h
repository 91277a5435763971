#pragma once
// The load client that the server benchmarks share: plain sockets on
// loopback, one epoll set for many receivers, and the two protocols it
// speaks (this chat's frames, and IRC for the peer daemon).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "protocol/bytes.h"

namespace kestrovia::bench {

using Clock = std::chrono::steady_clock;

// Pins the calling process (and the threads it starts from here on) to
// processors [first, first + count) of those it may use; false when there
// are not that many.
inline bool PinTo(unsigned first, unsigned count) {
  cpu_set_t set;
  CPU_ZERO(&set);
  for (unsigned cpu = first; cpu < first + count; ++cpu) CPU_SET(cpu, &set);
  return sched_setaffinity(0, sizeof set, &set) == 0;
}

[[noreturn]] inline void Fail(const std::string& what) {
  std::fprintf(stderr, "server bench: %s (errno %d: %s)\n", what.c_str(), errno, std::strerror(errno));
  std::exit(1);
}

inline double Micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

inline int Listen(std::uint16_t& port) {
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

// `source`: a loopback address to connect from (127.0.0.0/8 is all this
// machine), so that many clients can look like many hosts. -1 on failure
// when `may_fail`.
inline int Connect(std::uint16_t port, const char* source = nullptr, bool may_fail = false, int receive_buffer = 0) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) Fail("socket");
  if (receive_buffer > 0) setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
  if (source) {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, source, &local.sin_addr);
    if (bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) Fail(std::string("bind ") + source);
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    if (may_fail) {
      close(fd);
      return -1;
    }
    Fail("connect");
  }
  const int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

// The i-th of many hosts, 50 to a /24 (as users of a LAN are spread over
// its subnets), so that the caps per /24 hold crowds, not the load.
inline std::string Host(int i) {
  char text[32];
  std::snprintf(text, sizeof text, "127.%d.%d.%d", 1 + i / 12500, i / 50 % 250, i % 50 + 1);
  return text;
}

inline void SendAll(int fd, BytesView bytes) {
  while (!bytes.empty()) {
    const ssize_t n = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) Fail("send");
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Reads every fd of `fds` until each has shown `needle` in its stream (the
// ones done keep being read, so that nobody's backlog grows meanwhile).
inline void WaitForAll(const std::vector<int>& fds, BytesView needle) {
  const int ep = epoll_create1(EPOLL_CLOEXEC);
  std::vector<Bytes> carry(fds.size());
  std::vector<bool> done(fds.size(), false);
  std::size_t left = fds.size();
  for (std::size_t i = 0; i < fds.size(); ++i) {
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = i;
    epoll_ctl(ep, EPOLL_CTL_ADD, fds[i], &ev);
  }
  std::array<char, 64 * 1024> buffer;
  std::array<epoll_event, 256> events;
  while (left > 0) {
    const int n = epoll_wait(ep, events.data(), static_cast<int>(events.size()), 60000);
    if (n <= 0) Fail("no progress for a minute while waiting for '" + std::string(needle) + "'");
    for (int e = 0; e < n; ++e) {
      const std::size_t i = events[static_cast<std::size_t>(e)].data.u64;
      const ssize_t got = recv(fds[i], buffer.data(), buffer.size(), 0);
      if (got <= 0) Fail("closed while waiting for '" + std::string(needle) + "'");
      if (done[i]) continue;
      Bytes& tail = carry[i];
      tail.append(buffer.data(), static_cast<std::size_t>(got));
      if (tail.find(needle) != Bytes::npos) {
        done[i] = true;
        --left;
        Bytes().swap(tail);
      } else if (tail.size() > needle.size()) {
        tail.erase(0, tail.size() - needle.size());
      }
    }
  }
  close(ep);
}

// How a line is sent and recognised at a receiver.
struct Protocol {
  const char* name;
  char mark;           // a byte every relayed line holds
  int marks_per_line;  // how many of it
  std::function<Bytes(const std::string& text)> line;
};

inline Protocol ChatProtocol(const std::function<Bytes(const std::string&)>& frame) { return {"chat", '|', 2, frame}; }

inline Protocol IrcProtocol() {
  return {"irc", '\n', 1, [](const std::string& text) { return "PRIVMSG #bench :" + text + "\r\n"; }};
}

// How a receiver's bytes are read without waiting: recv() by default, or
// through a stream over the socket (TLS); <= 0 as recv() gives it.
using Reader = std::function<ssize_t(int fd, char* into, std::size_t size)>;

// Reads the receivers with a few threads, each through an epoll set of its
// own share of them (one thread reading a thousand sockets would measure
// itself more than the server), and counts the lines each has had whole,
// the least a client must do to see one. `drain` fds are read and
// discarded (a sender's own echo).
class Receivers {
 public:
  static constexpr int kThreads = 4;

  Receivers(const std::vector<int>& fds, const std::vector<int>& drain, const Protocol& protocol, int lines,
            Reader read = {})
      : fds_(fds), protocol_(protocol), read_(std::move(read)), arrivals_(static_cast<std::size_t>(lines)) {
    for (auto& arrival : arrivals_) arrival.store(0, std::memory_order_relaxed);
    for (int t = 0; t < kThreads; ++t) {
      std::vector<int> share;
      for (std::size_t i = static_cast<std::size_t>(t); i < fds.size(); i += kThreads) share.push_back(fds[i]);
      threads_.emplace_back([this, share, drain = t == 0 ? drain : std::vector<int>{}] { Read(share, drain); });
    }
  }
  ~Receivers() {
    stop_ = true;
    for (std::thread& thread : threads_) thread.join();
  }

  int Complete() const { return complete_; }

  // Waits for progress; `on_complete` runs for each line that has now
  // reached every receiver, in order.
  void Pump(const std::function<void(int line)>& on_complete) {
    std::unique_lock lock(mutex_);
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (complete_ < static_cast<int>(arrivals_.size()) && !Whole(complete_)) {
      if (changed_.wait_until(lock, deadline) == std::cv_status::timeout) Fail("no progress for a minute");
    }
    lock.unlock();
    while (complete_ < static_cast<int>(arrivals_.size()) && Whole(complete_)) on_complete(complete_++);
  }

 private:
  bool Whole(int line) const {
    return arrivals_[static_cast<std::size_t>(line)].load(std::memory_order_acquire) == static_cast<int>(fds_.size());
  }

  void Read(const std::vector<int>& share, const std::vector<int>& drain) {
    const int epoll = epoll_create1(EPOLL_CLOEXEC);
    for (std::size_t i = 0; i < share.size() + drain.size(); ++i) {
      epoll_event ev{};
      ev.events = EPOLLIN;
      ev.data.u64 = i;
      if (epoll_ctl(epoll, EPOLL_CTL_ADD, i < share.size() ? share[i] : drain[i - share.size()], &ev) != 0) {
        Fail("epoll_ctl");
      }
    }
    std::vector<int> marks(share.size(), 0);
    std::array<epoll_event, 256> events;
    std::vector<char> buffer(64 * 1024);
    const int per_line = protocol_.marks_per_line;
    while (!stop_) {
      const int n = epoll_wait(epoll, events.data(), static_cast<int>(events.size()), 50);
      for (int e = 0; e < n; ++e) {
        const std::size_t r = events[static_cast<std::size_t>(e)].data.u64;
        const int fd = r < share.size() ? share[r] : drain[r - share.size()];
        const ssize_t got =
            read_ ? read_(fd, buffer.data(), buffer.size()) : recv(fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
        if (got == 0 || (got < 0 && errno != EAGAIN)) Fail("receiver closed");
        if (got <= 0 || r >= share.size()) continue;
        const int before = marks[r] / per_line;
        marks[r] += static_cast<int>(std::count(buffer.data(), buffer.data() + got, protocol_.mark));
        for (int line = before; line < marks[r] / per_line && line < static_cast<int>(arrivals_.size()); ++line) {
          if (arrivals_[static_cast<std::size_t>(line)].fetch_add(1, std::memory_order_acq_rel) + 1 ==
              static_cast<int>(fds_.size())) {
            std::lock_guard lock(mutex_);
            changed_.notify_one();
          }
        }
      }
    }
    close(epoll);
  }

  std::vector<int> fds_;
  Protocol protocol_;
  Reader read_;
  std::vector<std::atomic<int>> arrivals_;
  int complete_ = 0;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::thread> threads_;
};

struct Figures {
  double median_us = 0;
  double worst_us = 0;
  double lines_per_second = 0;
  double cpu_us_per_line = 0;
};

// One line at a time to latency, then `lines` with `in_flight` sent ahead of
// the slowest receiver. `cpu` (may be empty) reads the server's processor
// seconds around the sustained part.
inline Figures Measure(int sender, const std::vector<int>& receivers, const std::vector<int>& drain,
                       const Protocol& protocol, int samples, int lines, int in_flight,
                       const std::function<double()>& cpu = {}, const Reader& read = {},
                       const std::function<void(int fd, BytesView bytes)>& send = {}) {
  Figures figures;
  Receivers reading(receivers, drain, protocol, samples + lines, read);
  const auto SendAll = [&](int fd, BytesView bytes) {
    if (send) {
      send(fd, bytes);
    } else {
      kestrovia::bench::SendAll(fd, bytes);
    }
  };
  std::vector<double> latencies;
  for (int i = 0; i < samples; ++i) {
    const auto sent = Clock::now();
    SendAll(sender, protocol.line("line " + std::to_string(i)));
    bool done = false;
    while (!done) reading.Pump([&](int) { done = true; });
    latencies.push_back(Micros(Clock::now() - sent));
  }
  std::sort(latencies.begin(), latencies.end());
  figures.median_us = latencies[latencies.size() / 2];
  figures.worst_us = latencies.back();

  const int first = samples;
  const int end = first + lines;
  int next = first;
  const double cpu_before = cpu ? cpu() : 0;
  const auto start = Clock::now();
  for (; next < first + in_flight; ++next) SendAll(sender, protocol.line("line " + std::to_string(next)));
  while (reading.Complete() < end) {
    reading.Pump([&](int) {
      if (next < end) {
        SendAll(sender, protocol.line("line " + std::to_string(next)));
        ++next;
      }
    });
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  figures.lines_per_second = lines / seconds;
  if (cpu) figures.cpu_us_per_line = (cpu() - cpu_before) * 1e6 / lines;
  return figures;
}

inline double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t mid = values.size() / 2;
  return values.size() % 2 == 1 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

}  // namespace kestrovia::bench
