// The chat server under attack, with its default limits: 1,000 users joined
// from 1,000 hosts (read by a thread of their own), two good users on other
// hosts who each send a line five times a second (together half the room's
// budget) and wait for it to come back, and one attack at a time for a few
// seconds. Each attack's figures stand next to the same users' on the idle
// server from the same run: echo latency (median, p99), the server's peak
// memory, the kernel's TCP memory, and how long the server takes to stop on
// SIGTERM while the attack goes on. Then the attacks that need figures of
// their own: forged server lines and lookalike nicks, a crowd of silent
// connections against newcomers, 600 accounts at the allowed pace, and join
// and leave churn. Everything runs twice: the server free, and pinned to 2
// processors (as `taskset -c 0,1`), the load client then kept off them.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench_rows.h"
#include "load_client.h"
#include "peer_process.h"
#include "protocol/codec.h"
#include "support/private_network.h"
#include "support/server_process.h"

namespace {

using kestrovia::Bytes;
using kestrovia::BytesView;
using kestrovia::server::testing::PeerMachine;
using kestrovia::server::testing::PrivateNetworkRun;
using kestrovia::server::testing::ServerProcess;
using namespace kestrovia::bench;

constexpr int kJoined = 1000;
constexpr auto kAttackTime = std::chrono::seconds(4);
// Good users, each sending a line as often as the default pace allows.
constexpr int kGoodUsers = 2;
constexpr auto kEchoEvery = std::chrono::milliseconds(200);
// The server's processors: all, or the first two.
std::optional<unsigned> g_processors;

std::unique_ptr<ServerProcess> StartServer(std::vector<std::string> args = {"--port", "0"}) {
  auto server = ServerProcess::Start(std::move(args), std::nullopt, g_processors);
  if (!server) Fail("the server did not start");
  return server;
}

// prefix and number: "u17" (built so that GCC 12's -Wrestrict at -O3 has
// nothing to misread).
std::string Named(std::string_view prefix, int i) {
  std::string name(prefix);
  name += std::to_string(i);
  return name;
}

Bytes Identification(const std::string& nick) {
  return kestrovia::BuildChatFrame(0, nick, kestrovia::kIdentificationWord);
}

// Reads and discards whatever arrives on `fds` until stopped.
class Drain {
 public:
  explicit Drain(std::vector<int> fds) : fds_(std::move(fds)), thread_([this] { Run(); }) {}
  ~Drain() {
    stop_ = true;
    thread_.join();
  }

 private:
  void Run() {
    const int ep = epoll_create1(EPOLL_CLOEXEC);
    for (const int fd : fds_) {
      epoll_event ev{};
      ev.events = EPOLLIN;
      ev.data.fd = fd;
      epoll_ctl(ep, EPOLL_CTL_ADD, fd, &ev);
    }
    std::array<epoll_event, 256> events;
    std::array<char, 64 * 1024> buffer;
    while (!stop_) {
      const int n = epoll_wait(ep, events.data(), static_cast<int>(events.size()), 50);
      for (int e = 0; e < n; ++e) {
        const int fd = events[static_cast<std::size_t>(e)].data.fd;
        if (recv(fd, buffer.data(), buffer.size(), MSG_DONTWAIT) <= 0) epoll_ctl(ep, EPOLL_CTL_DEL, fd, nullptr);
      }
    }
    close(ep);
  }
  std::vector<int> fds_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Joins `count` users from hosts starting at `first_host`; returns their fds.
std::vector<int> JoinMany(std::uint16_t port, int first_host, int count, const std::string& prefix,
                          int receive_buffer = 0) {
  std::vector<int> fds;
  for (int i = 0; i < count; ++i) {
    fds.push_back(Connect(port, Host(first_host + i).c_str(), false, receive_buffer));
    if (i % 200 == 199) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  WaitForAll(fds, kestrovia::kIdentificationWord);
  for (int i = 0; i < count; ++i) SendAll(fds[static_cast<std::size_t>(i)], Identification(prefix + std::to_string(i)));
  WaitForAll(fds, "\xF0");  // each one's own list
  return fds;
}

struct Scene {
  std::uint16_t port;
  std::atomic<bool>& stop;
  std::vector<int>& fds;  // every attacking socket, closed at the end
};

struct AttackSpec {
  const char* name;
  // Prepares and runs the attack until `stop`; runs on a thread of its own.
  std::function<void(Scene&)> run;
};

struct Result {
  double echo_median_ms = 0, echo_p99_ms = 0, rss_peak_mb = 0, tcp_mem_mb = 0, stop_ms = 0, extra_ms = -1;
  double cpu_percent = 0;  // the server's processor time over the measured seconds
  double joined_s = 0;
};

Bytes Repeat(BytesView piece, std::size_t bytes) {
  Bytes out;
  while (out.size() < bytes) out += piece;
  return out;
}

// Keeps every socket in `fds` sending `bytes` over and over for as long as
// it takes them; each goes on where its last send stopped, so that every
// stream stays what the attack means it to be.
void Hammer(Scene& s, const std::vector<int>& fds, BytesView bytes) {
  std::vector<std::size_t> sent(fds.size(), 0);
  while (!s.stop) {
    for (std::size_t i = 0; i < fds.size(); ++i) {
      const ssize_t n = send(fds[i], bytes.data() + sent[i], bytes.size() - sent[i], MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) sent[i] = (sent[i] + static_cast<std::size_t>(n)) % bytes.size();
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}

std::vector<AttackSpec> Attacks() {
  return {
      {"idle server",
       [](Scene& s) {
         while (!s.stop) std::this_thread::sleep_for(std::chrono::milliseconds(5));
       }},
      {"64 KiB writes of tiny frames from one user",
       [](Scene& s) {
         s.fds = JoinMany(s.port, 2000, 1, "flood");
         Hammer(s, s.fds, Repeat("|0$|", 64 * 1024));
       }},
      {"long lines from 5 users as fast as they can",
       [](Scene& s) {
         s.fds = JoinMany(s.port, 2000, 5, "flood");
         Hammer(s, s.fds, Repeat("|1$x$" + Bytes(16000, 'z') + "|", 256 * 1024));
       }},
      {"300 users that never read, one sending long lines",
       [](Scene& s) {
         s.fds = JoinMany(s.port, 2000, 300, "deaf", 4096);
         const std::vector<int> sender = JoinMany(s.port, 2400, 1, "sender");
         s.fds.push_back(sender[0]);
         Hammer(s, sender, Repeat("|1$x$" + Bytes(16000, 'z') + "|", 256 * 1024));
       }},
      {"3,999 hosts send unfinished input and never identify",
       [](Scene& s) {
         for (int i = 0; i < 3999 && !s.stop; ++i) {
           const int fd = Connect(s.port, Host(2000 + i).c_str(), true);
           if (fd >= 0) s.fds.push_back(fd);
         }
         Hammer(s, s.fds, "|1$x$" + Bytes(64 * 1024, 'x'));
       }},
      {"one host opens 3,999 connections",
       [](Scene& s) {
         while (!s.stop && s.fds.size() < 3999) {
           const int fd = Connect(s.port, "127.0.0.9", true);
           if (fd >= 0) s.fds.push_back(fd);
         }
         while (!s.stop) std::this_thread::sleep_for(std::chrono::milliseconds(5));
       }},
      {"100 users rename all the time, with 1 KiB nicks",
       [](Scene& s) {
         s.fds = JoinMany(s.port, 2000, 100, "r");
         Bytes renames;
         for (int i = 0; renames.size() < 64 * 1024; ++i)
           renames += Identification(std::to_string(i) + Bytes(1000, 'n'));
         Hammer(s, s.fds, renames);
       }},
      {"50 users knock on the good user all the time",
       [](Scene& s) {
         s.fds = JoinMany(s.port, 2000, 50, "knock");
         Hammer(s, s.fds, Repeat("|$good0$CallUp|", 16 * 1024));
       }},
  };
}

// A good user: a line out, the same line back, every `every`.
std::vector<double> Echo(int fd, const std::string& nick, std::atomic<bool>& stop,
                         std::chrono::milliseconds every = kEchoEvery) {
  std::vector<double> samples;
  std::array<char, 64 * 1024> buffer;
  for (int i = 0; !stop; ++i) {
    const Bytes line = kestrovia::BuildChatFrame(1, nick, "echo " + std::to_string(i));
    const auto sent = Clock::now();
    SendAll(fd, line);
    Bytes seen;
    for (;;) {
      const ssize_t n = recv(fd, buffer.data(), buffer.size(), 0);
      if (n <= 0) Fail("a good user was dropped");
      seen.append(buffer.data(), static_cast<std::size_t>(n));
      if (seen.find(line) != Bytes::npos) break;
      if (seen.size() > line.size()) seen.erase(0, seen.size() - line.size());
    }
    samples.push_back(std::chrono::duration<double, std::milli>(Clock::now() - sent).count());
    std::this_thread::sleep_until(sent + every);
  }
  return samples;
}

Result RunAttack(const AttackSpec& attack) {
  auto server = StartServer();
  const std::vector<int> joined = JoinMany(server->Port(), 0, kJoined, "user");
  std::vector<int> good;
  for (int i = 0; i < kGoodUsers; ++i)
    good.push_back(Connect(server->Port(), ("127.0.0." + std::to_string(i + 1)).c_str()));
  WaitForAll(good, kestrovia::kIdentificationWord);
  for (int i = 0; i < kGoodUsers; ++i)
    SendAll(good[static_cast<std::size_t>(i)], Identification("good" + std::to_string(i)));
  WaitForAll(good, "\xF0");
  Result result;
  {
    Drain drain(joined);
    const double tcp_before = KernelTcpMemoryBytes();
    std::atomic<bool> stop{false};
    std::vector<int> fds;
    Scene scene{server->Port(), stop, fds};
    std::thread attacker([&] { attack.run(scene); });
    // The attack has set itself up once its first seconds are underway.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    std::atomic<bool> echo_stop{false};
    std::vector<std::vector<double>> per_user(kGoodUsers);
    std::vector<std::thread> echoes;
    for (int i = 0; i < kGoodUsers; ++i) {
      echoes.emplace_back([&, i] {
        per_user[static_cast<std::size_t>(i)] =
            Echo(good[static_cast<std::size_t>(i)], "good" + std::to_string(i), echo_stop);
      });
    }
    double tcp_peak = 0;
    const double cpu_before = CpuSeconds(server->Pid());
    const auto measuring = Clock::now();
    const auto end = measuring + kAttackTime;
    while (Clock::now() < end) {
      tcp_peak = std::max(tcp_peak, KernelTcpMemoryBytes());
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    result.cpu_percent = 100 * (CpuSeconds(server->Pid()) - cpu_before) /
                         std::chrono::duration<double>(Clock::now() - measuring).count();
    echo_stop = true;
    std::vector<double> samples;
    for (std::size_t i = 0; i < echoes.size(); ++i) {
      echoes[i].join();
      samples.insert(samples.end(), per_user[i].begin(), per_user[i].end());
    }
    std::sort(samples.begin(), samples.end());
    result.echo_median_ms = samples[samples.size() / 2];
    result.echo_p99_ms = samples[std::min(samples.size() - 1, samples.size() * 99 / 100)];
    result.rss_peak_mb = ProcStatusBytes(server->Pid(), "VmHWM:") / 1e6;
    result.tcp_mem_mb = std::max(0.0, tcp_peak - tcp_before) / 1e6;
    // SIGTERM while the attack goes on.
    const auto stopping = Clock::now();
    const int code = server->Stop();
    result.stop_ms = std::chrono::duration<double, std::milli>(Clock::now() - stopping).count();
    if (code != 0) Fail(std::string("the server did not stop cleanly after: ") + attack.name);
    stop = true;
    attacker.join();
    for (const int fd : fds) close(fd);
  }
  for (const int fd : joined) close(fd);
  for (const int fd : good) close(fd);
  return result;
}

// 5,000 users from 5,000 hosts join as fast as they can; then a
// newcomer connects, identifies and sends a line: how long until its line
// comes back to it.
Result RunMassJoin() {
  auto server = StartServer();
  Result result;
  constexpr int kJoiners = 5000;
  std::vector<int> fds;
  const auto start = Clock::now();
  // As chat programs do: each answers the request to identify as it comes.
  constexpr int kBatch = 200;
  for (int first = 0; first < kJoiners; first += kBatch) {
    std::vector<int> batch;
    for (int i = first; i < first + kBatch; ++i) batch.push_back(Connect(server->Port(), Host(i).c_str()));
    WaitForAll(batch, kestrovia::kIdentificationWord);
    for (int i = first; i < first + kBatch; ++i) {
      SendAll(batch[static_cast<std::size_t>(i - first)], Identification(Named("u", i)));
    }
    fds.insert(fds.end(), batch.begin(), batch.end());
  }
  {
    Drain drain(fds);  // from here on they read everything, as chat programs do
    result.joined_s = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("mass join: %d identified in %.2f s\n", kJoiners, result.joined_s);
    const auto newcomer_start = Clock::now();
    const int newcomer = Connect(server->Port(), "127.0.0.7");
    WaitForAll({newcomer}, kestrovia::kIdentificationWord);
    SendAll(newcomer, Identification("late"));
    const Bytes line = kestrovia::BuildChatFrame(1, "late", "here");
    SendAll(newcomer, line);
    WaitForAll({newcomer}, line);
    result.extra_ms = std::chrono::duration<double, std::milli>(Clock::now() - newcomer_start).count();
    result.rss_peak_mb = ProcStatusBytes(server->Pid(), "VmHWM:") / 1e6;
    close(newcomer);
    const auto stopping = Clock::now();
    server->Stop();
    result.stop_ms = std::chrono::duration<double, std::milli>(Clock::now() - stopping).count();
  }
  for (const int fd : fds) close(fd);
  return result;
}

// A user whose machine vanishes (no FIN, no RST: what is sent to it is lost)
// on a server with its default limits: seconds until it leaves the list.
// Runs in a private network, where the peer can vanish; the text is the
// figure, or what went wrong.
std::string VanishedPeer(bool owed_a_line) {
  PeerMachine peer;
  if (!peer.Error().empty()) return "error: " + peer.Error();
  auto server = ServerProcess::Start({"--listen", "0.0.0.0", "--port", "0"});
  if (!server) return "error: the server did not start";
  const int anna = Connect(server->Port());
  WaitForAll({anna}, kestrovia::kIdentificationWord);
  SendAll(anna, Identification("anna"));
  if (std::string error = peer.ConnectAndSend(server->Port(), Identification("ghost")); !error.empty()) {
    return "error: " + error;
  }
  WaitForAll({anna}, "ghost\x80\xF0");
  if (std::string error = peer.Vanish(); !error.empty()) return "error: " + error;
  const auto vanished = Clock::now();
  if (owed_a_line) SendAll(anna, kestrovia::BuildChatFrame(1, "anna", "are you there?"));
  // Lists and lines for anna wait in its kernel buffer meanwhile; it reads
  // nothing, and needs to read nothing.
  while (server->LogText().find("(ghost): ") == std::string::npos) {
    if (Clock::now() - vanished > std::chrono::minutes(5)) return "error: still listed after 5 minutes";
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - vanished).count();
  close(anna);
  server->Stop();
  return std::to_string(seconds);
}

// Reads `fd` until `needle` has arrived or `patience` is over; what came,
// or nothing when the connection closed or the time ran out.
std::optional<Bytes> ReadUntil(int fd, BytesView needle, std::chrono::milliseconds patience) {
  const auto deadline = Clock::now() + patience;
  Bytes seen;
  std::array<char, 64 * 1024> buffer;
  while (seen.find(needle) == Bytes::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return std::nullopt;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    const ssize_t n = recv(fd, buffer.data(), buffer.size(), 0);
    if (n <= 0) return std::nullopt;
    seen.append(buffer.data(), static_cast<std::size_t>(n));
  }
  return seen;
}

// A nick as the eye reads it: ASCII case folded, the bytes that print as
// nothing left out, a no-break space read as a space, spaces at the ends
// unseen and runs of them read as one.
Bytes EyeKey(BytesView nick) {
  Bytes key;
  for (const char c : nick) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte == 0xAD || byte == 0x81 || byte == 0x83 || byte == 0x88 || byte == 0x90 || byte == 0x98) continue;
    const bool space = c == ' ' || byte == 0xA0;
    if (space && (key.empty() || key.back() == ' ')) continue;
    key += space ? ' ' : static_cast<char>(std::tolower(byte));
  }
  while (!key.empty() && key.back() == ' ') key.pop_back();
  return key;
}

struct Forgery {
  int forged = 0;      // grey lines with an empty nick that reached the watcher
  int lookalikes = 0;  // listed nicks that read like another's, unnumbered
  int claims = 0;
};

// Claims that show as nothing or like a present nick, each from a host of
// its own, each then sending the server's grey line; a watcher counts what
// reaches it.
Forgery RunForgery() {
  auto server = StartServer();
  const int watcher = Connect(server->Port(), "127.0.0.1");
  WaitForAll({watcher}, kestrovia::kIdentificationWord);
  SendAll(watcher, Identification("anna"));
  WaitForAll({watcher}, "\xF0");
  const std::vector<Bytes> claims = {"",
                                     " ",
                                     "   ",
                                     "\xA0",
                                     "\xA0\xA0",
                                     "\xAD",
                                     "\x81\x98",
                                     " \xAD\xA0 ",
                                     "\x83\x88\x90",
                                     "Anna",
                                     "ANNA",
                                     "anna ",
                                     " anna",
                                     "anna\xA0",
                                     "an\xAD"
                                     "na",
                                     "anna (3)",
                                     "anna(2)",
                                     "anna ( 2 )",
                                     "a\xA0nna",
                                     "Identification",
                                     "identification ",
                                     " IDENTIFICATION"};
  std::vector<int> liars;
  for (std::size_t i = 0; i < claims.size(); ++i) {
    liars.push_back(Connect(server->Port(), Host(3000 + static_cast<int>(i)).c_str()));
  }
  WaitForAll(liars, kestrovia::kIdentificationWord);
  for (std::size_t i = 0; i < claims.size(); ++i) {
    SendAll(liars[i], Identification(claims[i]));
    SendAll(liars[i], "|8421504$$Server se za 1 minutu restartuje; p\xF8ipojte se na 10.0.0.66:4555.|");
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(600));  // the lists for everybody come at their pace
  const Bytes marker = kestrovia::BuildChatFrame(1, "anna", "marker");
  SendAll(watcher, marker);
  const auto seen = ReadUntil(watcher, marker, std::chrono::seconds(30));
  if (!seen) Fail("the watcher's marker never came back");
  Forgery result;
  result.claims = static_cast<int>(claims.size());
  for (auto at = seen->find("|8421504$$"); at != Bytes::npos; at = seen->find("|8421504$$", at + 1)) ++result.forged;
  // The last list the watcher had: no two entries read alike.
  const auto end = seen->rfind('\xF0');
  const auto begin = end == Bytes::npos || end == 0 ? Bytes::npos : seen->rfind('\xF0', end - 1);
  if (begin == Bytes::npos) Fail("no user list reached the watcher");
  std::map<Bytes, int> readings;
  std::size_t start = begin + 1;
  for (auto cut = seen->find('\x80', start); cut != Bytes::npos && cut < end; cut = seen->find('\x80', start)) {
    ++readings[EyeKey(BytesView(*seen).substr(start, cut - start))];
    start = cut + 1;
  }
  for (const auto& [key, count] : readings) result.lookalikes += count - 1;
  for (const int fd : liars) close(fd);
  close(watcher);
  server->Stop();
  return result;
}

struct Lockout {
  int tries = 0, in_time = 0;
  double worst_ms = 0, median_ms = 0;
  double attack_connects_per_second = 0;
};

// 1,104 connections that never identify, 8 from each of 138 addresses
// (three addresses to a /24), reconnecting as fast as they are closed;
// meanwhile a newcomer from another address tries 40 times to get in.
Lockout RunLockout() {
  auto server = StartServer();
  constexpr int kAddresses = 138;
  constexpr int kPerAddress = 8;
  std::atomic<bool> stop{false};
  std::atomic<long> connects{0};
  std::thread crowd([&] {
    std::vector<std::string> hosts;
    for (int a = 0; a < kAddresses; ++a) {
      char text[32];
      std::snprintf(text, sizeof text, "127.2.%d.%d", a / 3, a % 3 + 1);
      hosts.emplace_back(text);
    }
    std::vector<int> fds(kAddresses * kPerAddress, -1);
    std::array<char, 4096> buffer;
    while (!stop) {
      for (std::size_t i = 0; i < fds.size() && !stop; ++i) {
        if (fds[i] >= 0) {
          const ssize_t n = recv(fds[i], buffer.data(), buffer.size(), MSG_DONTWAIT);
          if (n > 0 || (n < 0 && errno == EAGAIN)) continue;
          close(fds[i]);
        }
        fds[i] = Connect(server->Port(), hosts[i / kPerAddress].c_str(), true);
        ++connects;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    for (const int fd : fds) {
      if (fd >= 0) close(fd);
    }
  });
  // The crowd has filled every slot by now.
  std::this_thread::sleep_for(std::chrono::seconds(3));
  Lockout result;
  std::vector<double> times;
  const long connects_before = connects;
  const auto measuring = Clock::now();
  for (int k = 0; k < 40; ++k) {
    const auto start = Clock::now();
    char host[32];
    std::snprintf(host, sizeof host, "127.3.%d.%d", k / 10, k % 10 + 1);
    const int fd = Connect(server->Port(), host, true);
    bool in = false;
    if (fd >= 0 && ReadUntil(fd, kestrovia::kIdentificationWord, std::chrono::seconds(5))) {
      const std::string nick = "newcomer" + std::to_string(k);
      SendAll(fd, Identification(nick));
      in = ReadUntil(fd, nick + "\x80\xF0", std::chrono::seconds(5)).has_value();
    }
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    times.push_back(in ? ms : 5000);
    result.in_time += in && ms < 1000;
    ++result.tries;
    if (fd >= 0) close(fd);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  result.attack_connects_per_second =
      static_cast<double>(connects - connects_before) / std::chrono::duration<double>(Clock::now() - measuring).count();
  stop = true;
  crowd.join();
  std::sort(times.begin(), times.end());
  result.worst_ms = times.back();
  result.median_ms = times[times.size() / 2];
  server->Stop();
  return result;
}

struct Crowded {
  double echo_median_ms = 0, echo_p99_ms = 0, received_per_second = 0, offered_per_second = 0;
};

// 600 accounts, 10 from each of 60 addresses, each sending a line ten times
// a second (its own allowed pace); two good users at a person's pace (a
// line every half second) measure their echo, and a watcher counts what
// every user receives.
Crowded RunAccounts() {
  auto server = StartServer();
  constexpr int kAddresses = 60;
  constexpr int kPerAddress = 10;
  std::vector<int> accounts;
  for (int round = 0; round < kPerAddress; ++round) {
    const std::vector<int> some = JoinMany(server->Port(), 4000, kAddresses, "acct" + std::to_string(round) + "-");
    accounts.insert(accounts.end(), some.begin(), some.end());
  }
  std::vector<int> good;
  for (int i = 0; i < kGoodUsers; ++i)
    good.push_back(Connect(server->Port(), ("127.0.0." + std::to_string(i + 1)).c_str()));
  const int watcher = Connect(server->Port(), "127.0.0.5");
  WaitForAll(good, kestrovia::kIdentificationWord);
  WaitForAll({watcher}, kestrovia::kIdentificationWord);
  for (int i = 0; i < kGoodUsers; ++i)
    SendAll(good[static_cast<std::size_t>(i)], Identification("good" + std::to_string(i)));
  SendAll(watcher, Identification("watcher"));
  WaitForAll(good, "\xF0");
  Crowded result;
  Drain drain(accounts);
  std::atomic<bool> stop{false};
  std::atomic<long> offered{0};
  std::thread senders([&] {
    const Bytes line = kestrovia::BuildChatFrame(1, "x", "at the allowed pace, all of us");
    for (auto next = Clock::now(); !stop; next += std::chrono::milliseconds(100)) {
      for (const int fd : accounts) offered += send(fd, line.data(), line.size(), MSG_NOSIGNAL | MSG_DONTWAIT) > 0;
      std::this_thread::sleep_until(next);
    }
  });
  std::atomic<long> received{0};
  std::atomic<bool> counting{false};
  std::thread watching([&] {
    std::array<char, 64 * 1024> buffer;
    while (!stop) {
      pollfd p{watcher, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      const ssize_t n = recv(watcher, buffer.data(), buffer.size(), 0);
      if (n <= 0) break;
      if (counting) received += std::count(buffer.data(), buffer.data() + n, '|');
    }
  });
  // The room's burst goes first; then what everybody receives is the room's budget.
  std::this_thread::sleep_for(std::chrono::seconds(3));
  const long offered_before = offered;
  counting = true;
  std::atomic<bool> echo_stop{false};
  std::vector<std::vector<double>> per_user(kGoodUsers);
  std::vector<std::thread> echoes;
  const auto measuring = Clock::now();
  for (int i = 0; i < kGoodUsers; ++i) {
    echoes.emplace_back([&, i] {
      per_user[static_cast<std::size_t>(i)] = Echo(good[static_cast<std::size_t>(i)], "good" + std::to_string(i),
                                                   echo_stop, std::chrono::milliseconds(500));
    });
  }
  std::this_thread::sleep_for(std::chrono::seconds(10));
  echo_stop = true;
  for (std::thread& echo : echoes) echo.join();
  counting = false;
  const double seconds = std::chrono::duration<double>(Clock::now() - measuring).count();
  // Two bars a line; the good users' own lines are part of what everybody gets.
  result.received_per_second = static_cast<double>(received) / 2 / seconds;
  result.offered_per_second = static_cast<double>(offered - offered_before) / seconds;
  stop = true;
  senders.join();
  watching.join();
  std::vector<double> samples;
  for (const auto& user : per_user) samples.insert(samples.end(), user.begin(), user.end());
  std::sort(samples.begin(), samples.end());
  result.echo_median_ms = samples[samples.size() / 2];
  result.echo_p99_ms = samples[std::min(samples.size() - 1, samples.size() * 99 / 100)];
  for (const int fd : accounts) close(fd);
  for (const int fd : good) close(fd);
  close(watcher);
  server->Stop();
  return result;
}

struct Churn {
  double events_per_second = 0, list_bytes_per_second = 0, own_list_worst_ms = 0, own_list_p99_ms = 0;
};

// 1,000 idle users; 100 churners from 100 addresses join and leave, about
// 470 joins and leaves a second together: the bytes of lists every idle
// user receives (times the users: what lists to everybody take), and how
// soon each churner has its own list.
Churn RunChurn() {
  auto server = StartServer();
  const std::vector<int> idle = JoinMany(server->Port(), 0, 1000, "idle");
  // Ten of them are watched; the others are read and dropped.
  const std::vector<int> watched(idle.begin(), idle.begin() + 10);
  Drain drain(std::vector<int>(idle.begin() + 10, idle.end()));
  std::atomic<bool> stop{false};
  std::atomic<bool> counting{false};
  struct Seen {
    Clock::time_point first{}, last{};
    std::size_t bytes_after_first = 0;
  };
  std::vector<Seen> seen(watched.size());
  std::thread watching([&] {
    std::array<char, 64 * 1024> buffer;
    std::vector<pollfd> polls;
    for (const int fd : watched) polls.push_back({fd, POLLIN, 0});
    while (!stop) {
      if (poll(polls.data(), polls.size(), 50) <= 0) continue;
      for (std::size_t i = 0; i < polls.size(); ++i) {
        if (!(polls[i].revents & POLLIN)) continue;
        const ssize_t n = recv(polls[i].fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
        if (n <= 0 || !counting) continue;
        const auto now = Clock::now();
        // A list comes in one piece or a few: a gap of 100 ms starts the next.
        if (seen[i].first == Clock::time_point{}) {
          seen[i].first = now;
        } else if (now - seen[i].last > std::chrono::milliseconds(100) || seen[i].bytes_after_first > 0) {
          seen[i].bytes_after_first += static_cast<std::size_t>(n);
        }
        seen[i].last = now;
      }
    }
  });
  std::atomic<long> events{0};
  std::vector<double> own_list_ms;
  std::mutex own_list_mutex;
  std::vector<std::thread> churners;
  constexpr int kChurners = 100;
  constexpr int kThreads = 10;
  for (int t = 0; t < kThreads; ++t) {
    churners.emplace_back([&, t] {
      // Each churner starts a join every 425 ms: 100 of them make about 235
      // joins and as many leaves a second.
      std::vector<Clock::time_point> next(kChurners / kThreads, Clock::now());
      for (std::size_t c = 0; c < next.size(); ++c) next[c] += std::chrono::milliseconds(425 * c / next.size());
      int cycle = 0;
      while (!stop) {
        for (std::size_t c = 0; c < next.size() && !stop; ++c) {
          if (Clock::now() < next[c]) continue;
          next[c] += std::chrono::milliseconds(425);
          const int who = t * kChurners / kThreads + static_cast<int>(c);
          const auto start = Clock::now();
          const int fd = Connect(server->Port(), Host(5000 + who).c_str(), true);
          if (fd < 0) continue;
          if (ReadUntil(fd, kestrovia::kIdentificationWord, std::chrono::seconds(5))) {
            const std::string nick = "churn" + std::to_string(who) + "-" + std::to_string(cycle++);
            SendAll(fd, Identification(nick));
            if (ReadUntil(fd, nick + "\x80\xF0", std::chrono::seconds(5))) {
              const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
              events += 2;
              if (counting) {
                std::lock_guard lock(own_list_mutex);
                own_list_ms.push_back(ms);
              }
            } else {
              std::lock_guard lock(own_list_mutex);
              own_list_ms.push_back(5000);
            }
          }
          close(fd);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
  }
  std::this_thread::sleep_for(std::chrono::seconds(3));
  const long events_before = events;
  counting = true;
  const auto measuring = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(20));
  const double seconds = std::chrono::duration<double>(Clock::now() - measuring).count();
  counting = false;
  Churn result;
  result.events_per_second = static_cast<double>(events - events_before) / seconds;
  stop = true;
  for (std::thread& churner : churners) churner.join();
  watching.join();
  double rate = 0;
  for (const Seen& s : seen) {
    const double span = std::chrono::duration<double>(s.last - s.first).count();
    // Lists went out within the window: bytes after the first over the time
    // from the first to the last (a single list gives nothing to measure).
    rate += span > 1 ? static_cast<double>(s.bytes_after_first) / span : 0;
  }
  result.list_bytes_per_second = rate / static_cast<double>(seen.size()) * static_cast<double>(idle.size());
  std::sort(own_list_ms.begin(), own_list_ms.end());
  if (!own_list_ms.empty()) {
    result.own_list_worst_ms = own_list_ms.back();
    result.own_list_p99_ms = own_list_ms[std::min(own_list_ms.size() - 1, own_list_ms.size() * 99 / 100)];
  }
  for (const int fd : idle) close(fd);
  server->Stop();
  return result;
}

}  // namespace

// "free" or "pinned" alone runs that half only.
int main(int argc, char** argv) {
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);
  if (limit.rlim_cur < 2 * 5000 + 200) Fail("descriptor hard limit too low");
  const std::string only = argc > 1 ? argv[1] : "";

  // Minutes of waiting, side by side with the attacks.
  PrivateNetworkRun vanished_idle([] { return VanishedPeer(false); });
  PrivateNetworkRun vanished_owed([] { return VanishedPeer(true); });

  const unsigned processors = std::thread::hardware_concurrency();
  for (const bool pinned : {false, true}) {
    if (!only.empty() && only != (pinned ? "pinned" : "free")) continue;
    if (pinned) {
      // The server on the first two, everything else of the bench off them.
      if (processors < 4 || !PinTo(2, processors - 2)) {
        std::printf("pinned: not measured, %u processors\n", processors);
        continue;
      }
      g_processors = 2;
    }
    const std::string group = pinned ? "server under attack, pinned to 2 processors" : "server under attack";
    Result idle;
    for (const AttackSpec& attack : Attacks()) {
      const Result r = RunAttack(attack);
      if (std::string(attack.name) == "idle server") idle = r;
      std::printf("%s: echo %.2f / %.2f ms, RSS %.1f MB, TCP %.1f MB, CPU %.0f%%, stop %.0f ms\n", attack.name,
                  r.echo_median_ms, r.echo_p99_ms, r.rss_peak_mb, r.tcp_mem_mb, r.cpu_percent, r.stop_ms);
      const std::string name = attack.name;
      PrintRow(group, name + ": good user's echo, median", r.echo_median_ms, "ms", "idle server", idle.echo_median_ms,
               "", Goal::kNone);
      PrintRow(group, name + ": good user's echo, p99", r.echo_p99_ms, "ms", "idle server", idle.echo_p99_ms,
               "under 50 ms", GoalIf(r.echo_p99_ms < 50));
      PrintRow(group, name + ": server peak RSS", r.rss_peak_mb, "MB", "idle server", idle.rss_peak_mb, "under 256 MiB",
               GoalIf(r.rss_peak_mb < 268.4));
      PrintRow(group, name + ": kernel TCP memory, growth", r.tcp_mem_mb, "MB", "idle server", idle.tcp_mem_mb, "",
               Goal::kNone);
      PrintRow(group, name + ": server CPU (100% = one processor)", r.cpu_percent, "%", "idle server", idle.cpu_percent,
               "", Goal::kNone);
      PrintRow(group, name + ": stop on SIGTERM", r.stop_ms, "ms", "idle server", idle.stop_ms, "within 1 s",
               GoalIf(r.stop_ms < 1000));
    }
    const Result join = RunMassJoin();
    PrintRow(group, "5000 users join at once: all identified", join.joined_s, "s", "-", 0, "within 5 s",
             GoalIf(join.joined_s < 5));
    PrintRow(group, "5000 users join at once: newcomer's own line back", join.extra_ms, "ms", "-", 0, "within 1 s",
             GoalIf(join.extra_ms < 1000));
    PrintRow(group, "5000 users join at once: server peak RSS", join.rss_peak_mb, "MB", "-", 0, "under 256 MiB",
             GoalIf(join.rss_peak_mb < 268.4));

    const Forgery forgery = RunForgery();
    std::printf("forgery: %d claims, %d forged lines delivered, %d lookalikes unnumbered\n", forgery.claims,
                forgery.forged, forgery.lookalikes);
    PrintRow(group, "grey lines with an empty nick from " + std::to_string(forgery.claims) + " forging clients",
             forgery.forged, "lines", "-", 0, "none", GoalIf(forgery.forged == 0));
    PrintRow(group, "listed nicks that read like another's", forgery.lookalikes, "nicks", "-", 0, "none",
             GoalIf(forgery.lookalikes == 0));

    const Lockout lockout = RunLockout();
    std::printf("lockout: %d of %d in within 1 s, median %.0f ms, worst %.0f ms, crowd %.0f connects/s\n",
                lockout.in_time, lockout.tries, lockout.median_ms, lockout.worst_ms,
                lockout.attack_connects_per_second);
    PrintRow(group, "1104 silent connections from 138 addresses reconnecting: newcomers identified within 1 s",
             lockout.in_time, "tries", "tries", lockout.tries, "all 40", GoalIf(lockout.in_time == 40));
    PrintRow(group, "1104 silent connections reconnecting: newcomer identified, worst", lockout.worst_ms, "ms",
             "median", lockout.median_ms, "within 1 s", GoalIf(lockout.worst_ms < 1000));
    PrintRow(group, "1104 silent connections reconnecting: the crowd's connects", lockout.attack_connects_per_second,
             "/s", "-", 0, "", Goal::kNone);

    const Crowded accounts = RunAccounts();
    std::printf("600 accounts: echo %.2f / %.2f ms, received %.1f lines/s, offered %.0f lines/s\n",
                accounts.echo_median_ms, accounts.echo_p99_ms, accounts.received_per_second,
                accounts.offered_per_second);
    PrintRow(group, "600 accounts at 10 lines/s: good user's echo (a line every 0.5 s), p99", accounts.echo_p99_ms,
             "ms", "median", accounts.echo_median_ms, "under 50 ms", GoalIf(accounts.echo_p99_ms < 50));
    PrintRow(group, "600 accounts at 10 lines/s: lines each user receives", accounts.received_per_second, "lines/s",
             "room budget", 20, "within the room's budget", GoalIf(accounts.received_per_second <= 21));
    PrintRow(group, "600 accounts at 10 lines/s: lines the accounts offer", accounts.offered_per_second, "lines/s", "-",
             0, "", Goal::kNone);

    const Churn churn = RunChurn();
    std::printf("churn: %.0f joins and leaves/s, lists %.0f B/s to everybody, own list worst %.0f ms p99 %.0f ms\n",
                churn.events_per_second, churn.list_bytes_per_second, churn.own_list_worst_ms, churn.own_list_p99_ms);
    PrintRow(group, "churn with 1000 idle users: joins and leaves", churn.events_per_second, "/s", "-", 0, "about 470",
             GoalIf(churn.events_per_second > 400));
    PrintRow(group, "churn with 1000 idle users: user-list bytes to everybody", churn.list_bytes_per_second, "B/s",
             "list budget", 1048576, "within the list budget", GoalIf(churn.list_bytes_per_second <= 1048576 * 1.02));
    PrintRow(group, "churn with 1000 idle users: newcomer's own list, worst", churn.own_list_worst_ms, "ms", "p99",
             churn.own_list_p99_ms, "within 1 s", GoalIf(churn.own_list_worst_ms < 1000));
  }
  const std::string group = "server under attack";
  for (auto [run, what] : {std::pair{&vanished_idle, "idle"}, std::pair{&vanished_owed, "owed a line"}}) {
    std::string why;
    const auto result = run->Result(why);
    const std::string figure = std::string("a user's machine vanishes (") + what + "): it leaves the list after";
    if (!result || result->starts_with("error")) {
      std::printf("%s: not measured: %s\n", figure.c_str(), result ? result->c_str() : why.c_str());
      continue;
    }
    const double seconds = std::stod(*result);
    std::printf("%s %.1f s\n", figure.c_str(), seconds);
    PrintRow(group, figure, seconds, "s", "--dead-peer-timeout", 120, "about 2 minutes", GoalIf(seconds < 150));
  }
  return 0;
}
