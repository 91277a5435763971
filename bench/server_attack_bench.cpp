// The chat server under attack, with its default limits: 1,000 users joined
// from 1,000 hosts (read by a thread of their own), eight good users on
// other hosts who each send a line ten times a second (the default pace) and
// wait for it to come back, and one attack at a time for a few seconds. Each
// attack's figures stand next to the same users' on the idle server from the
// same run: echo latency (median, p99), the server's peak memory, the
// kernel's TCP memory, and how long the server takes to stop on SIGTERM
// while the attack goes on.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench_rows.h"
#include "load_client.h"
#include "peer_process.h"
#include "support/private_network.h"
#include "protocol/codec.h"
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
constexpr auto kEchoEvery = std::chrono::milliseconds(100);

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

// A good user: a line out, the same line back, ten times a second.
std::vector<double> Echo(int fd, const std::string& nick, std::atomic<bool>& stop) {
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
    std::this_thread::sleep_until(sent + kEchoEvery);
  }
  return samples;
}

Result RunAttack(const AttackSpec& attack) {
  auto server = ServerProcess::Start({"--port", "0"});
  if (!server) Fail("the server did not start");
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
  auto server = ServerProcess::Start({"--port", "0"});
  if (!server) Fail("the server did not start");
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
      SendAll(batch[static_cast<std::size_t>(i - first)], Identification("u" + std::to_string(i)));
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

}  // namespace

int main() {
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);
  if (limit.rlim_cur < 2 * 5000 + 200) Fail("descriptor hard limit too low");

  // Minutes of waiting, side by side with the attacks.
  PrivateNetworkRun vanished_idle([] { return VanishedPeer(false); });
  PrivateNetworkRun vanished_owed([] { return VanishedPeer(true); });

  const std::string group = "server under attack";
  Result idle;
  for (const AttackSpec& attack : Attacks()) {
    const Result r = RunAttack(attack);
    if (std::string(attack.name) == "idle server") idle = r;
    std::printf("%s: echo %.2f / %.2f ms, RSS %.1f MB, TCP %.1f MB, CPU %.0f%%, stop %.0f ms\n", attack.name,
                r.echo_median_ms, r.echo_p99_ms, r.rss_peak_mb, r.tcp_mem_mb, r.cpu_percent, r.stop_ms);
    const std::string name = attack.name;
    PrintRow(group, name + ": good user's echo, median", r.echo_median_ms, "ms", "idle server", idle.echo_median_ms, "",
             Goal::kNone);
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
