// The chat server under load, side by side with an IRC daemon (ngircd) in
// the same run and driven by the same load client: 1,000 receivers and one
// sender; how long one line takes to reach the last receiver, how many lines
// a second reach all of them, the server's processor time per relayed line
// and its memory per connected client. Further baselines from the same run:
// a bare loop that writes each line to the same 1,000 sockets, and one
// loopback round trip. Runs alternate between the servers; then all again
// with both servers pinned to 2 processors and the load client off them.
#include <sched.h>
#include <sys/resource.h>

#include <optional>

#include <string>
#include <thread>
#include <vector>

#include "bench_rows.h"
#include "load_client.h"
#include "ngircd_process.h"
#include "peer_process.h"
#include "protocol/codec.h"
#include "support/server_process.h"

namespace {

using kestrovia::Bytes;
using kestrovia::BytesView;
using namespace kestrovia::bench;

constexpr int kHeld = 5000;
constexpr int kReceivers = 1000;
constexpr int kLatencySamples = 200;
constexpr int kThroughputLines = 2000;
constexpr int kInFlight = 128;  // lines sent ahead of the slowest receiver
constexpr int kRoundTrips = 5000;
constexpr int kRepetitions = 3;

// Flood throttling and per-address caps off, as for the IRC daemon: the
// load comes from one host and one sender.
const std::vector<std::string> kUnthrottled = {"--port",
                                               "0",
                                               "--lines-per-second",
                                               "0",
                                               "--room-lines-per-second",
                                               "0",
                                               "--max-clients-per-address",
                                               "0",
                                               "--max-unidentified-per-address",
                                               "0",
                                               "--max-unidentified-per-24",
                                               "0",
                                               "--connects-per-second",
                                               "0",
                                               "--max-unidentified",
                                               "0"};

Protocol Chat() {
  return ChatProtocol([](const std::string& text) { return kestrovia::BuildChatFrame(1, "sender", text); });
}

// Phase times go to the log, to see where a slow run spent its time.
void Phase(const char* what, Clock::time_point& since) {
  std::printf("  %s: %.2f s\n", what, std::chrono::duration<double>(Clock::now() - since).count());
  std::fflush(stdout);
  since = Clock::now();
}

struct Run {
  Figures figures;
  double rss_bytes = 0;  // with everybody joined
};

std::vector<int> ConnectMany(std::uint16_t port, int count) {
  std::vector<int> fds;
  constexpr int kBatch = 500;  // keeps the listen backlog short
  for (int first = 0; first < count; first += kBatch) {
    const int end = std::min(count, first + kBatch);
    for (int i = first; i < end; ++i) fds.push_back(Connect(port));
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return fds;
}

// The servers' processors: all, or the first two (as `taskset -c 0,1`).
std::optional<unsigned> g_processors;

Run RunChatServer(int& held) {
  using kestrovia::server::testing::ServerProcess;
  auto since = Clock::now();
  auto server = ServerProcess::Start(kUnthrottled, std::nullopt, g_processors);
  if (!server) Fail("the server did not start");
  std::vector<int> receivers = ConnectMany(server->Port(), kReceivers);
  const int sender = Connect(server->Port());
  std::vector<int> everybody = receivers;
  everybody.push_back(sender);
  WaitForAll(everybody, kestrovia::kIdentificationWord);
  for (int i = 0; i < kReceivers; ++i) {
    SendAll(receivers[static_cast<std::size_t>(i)],
            kestrovia::BuildChatFrame(0, "user" + std::to_string(i), kestrovia::kIdentificationWord));
  }
  SendAll(sender, kestrovia::BuildChatFrame(0, "sender", kestrovia::kIdentificationWord));
  // Everybody has every list before timing: a line sent after the last
  // identification comes after them.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  SendAll(sender, Chat().line("sync"));
  WaitForAll(everybody, "sync|");
  Phase("chat server: joined", since);

  Run run;
  run.rss_bytes = ProcStatusBytes(server->Pid(), "VmRSS:");
  const pid_t pid = server->Pid();
  run.figures = Measure(sender, receivers, {sender}, Chat(), kLatencySamples, kThroughputLines, kInFlight,
                        [pid] { return CpuSeconds(pid); });
  Phase("chat server: measured", since);

  // Held connections at scale: the rest never identify.
  std::vector<int> idle = ConnectMany(server->Port(), kHeld - kReceivers - 1);
  WaitForAll(idle, kestrovia::kIdentificationWord);
  const std::string log = server->LogText();
  held = log.find(" disconnect #") == std::string::npos ? kHeld : 0;
  Phase("chat server: 5000 held", since);
  for (const int fd : everybody) close(fd);
  for (const int fd : idle) close(fd);
  server->Stop();
  Phase("chat server: stopped", since);
  return run;
}

Run RunNgircd() {
  auto since = Clock::now();
  NgircdProcess daemon;
  if (g_processors) {
    // One thread, so pinning the process pins all of it.
    cpu_set_t set;
    CPU_ZERO(&set);
    for (unsigned cpu = 0; cpu < *g_processors; ++cpu) CPU_SET(cpu, &set);
    if (sched_setaffinity(daemon.Pid(), sizeof set, &set) != 0) Fail("sched_setaffinity");
  }
  std::vector<int> receivers = ConnectMany(daemon.Port(), kReceivers);
  const int sender = Connect(daemon.Port());
  std::vector<int> everybody = receivers;
  everybody.push_back(sender);
  for (std::size_t i = 0; i < everybody.size(); ++i) {
    const std::string nick = i < receivers.size() ? "user" + std::to_string(i) : "sender";
    SendAll(everybody[i], "NICK " + nick + "\r\nUSER u 0 * :u\r\nJOIN #bench\r\n");
  }
  // " 366 " ends the names list of one's own join; then every later join
  // has been announced to it once the sync line arrives.
  WaitForAll(everybody, " 366 ");
  SendAll(sender, IrcProtocol().line("sync"));
  WaitForAll(receivers, ":sync\r\n");
  Phase("ngircd: joined", since);

  Run run;
  run.rss_bytes = ProcStatusBytes(daemon.Pid(), "VmRSS:");
  const pid_t pid = daemon.Pid();
  run.figures = Measure(sender, receivers, {sender}, IrcProtocol(), kLatencySamples, kThroughputLines, kInFlight,
                        [pid] { return CpuSeconds(pid); });
  Phase("ngircd: measured", since);
  for (const int fd : everybody) close(fd);
  return run;
}

// The least a relay can do that keeps each line a write of its own: cut what
// the first client sends at every second bar and write each line to every
// client in turn.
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
  const Figures figures = Measure(clients[0], clients, {}, Chat(), kLatencySamples, kThroughputLines, kInFlight);
  for (const int fd : clients) close(fd);
  relay.join();
  close(listener);
  return figures;
}

double MeasureRoundTrip() {
  std::uint16_t port = 0;
  const int listener = Listen(port);
  const Bytes line = Chat().line("x");
  std::thread echo([listener, size = line.size()] {
    const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::vector<char> buffer(size);
    for (int i = 0; i < kRoundTrips; ++i) {
      std::size_t got = 0;
      while (got < size) {
        const ssize_t n = recv(fd, buffer.data() + got, size - got, 0);
        if (n <= 0) Fail("recv");
        got += static_cast<std::size_t>(n);
      }
      SendAll(fd, BytesView(buffer.data(), size));
    }
    close(fd);
  });
  const int fd = Connect(port);
  std::vector<double> trips;
  std::vector<char> buffer(line.size());
  for (int i = 0; i < kRoundTrips; ++i) {
    const auto sent = Clock::now();
    SendAll(fd, line);
    std::size_t got = 0;
    while (got < line.size()) {
      const ssize_t n = recv(fd, buffer.data() + got, line.size() - got, 0);
      if (n <= 0) Fail("recv");
      got += static_cast<std::size_t>(n);
    }
    trips.push_back(Micros(Clock::now() - sent));
  }
  echo.join();
  close(fd);
  close(listener);
  return Median(trips);
}

struct Series {
  std::vector<double> median_us, worst_us, lines_per_second, cpu_us_per_line, rss_per_client;
  void Add(const Run& run, int clients) {
    median_us.push_back(run.figures.median_us);
    worst_us.push_back(run.figures.worst_us);
    lines_per_second.push_back(run.figures.lines_per_second);
    cpu_us_per_line.push_back(run.figures.cpu_us_per_line);
    rss_per_client.push_back(run.rss_bytes / clients);
  }
};

std::string Range(const std::vector<double>& values, const char* format) {
  const auto [low, high] = std::minmax_element(values.begin(), values.end());
  char text[64];
  std::snprintf(text, sizeof text, format, *low, *high);
  return text;
}

}  // namespace

// "ours": only the chat server, one run (for quick looks while tuning).
int main(int argc, char** argv) {
  const bool only_ours = argc > 1 && std::string(argv[1]) == "ours";
  // Both ends of every connection live on this machine: the bench holds one
  // end, the server (which inherits the limit) the other.
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);
  if (limit.rlim_cur < kHeld + 2 * kReceivers + 100) Fail("descriptor hard limit too low");
  if (!NgircdProcess::Available()) Fail("ngircd is not installed (Debian package ngircd)");

  if (only_ours) {
    int held = 0;
    const Run run = RunChatServer(held);
    std::printf("ours %.0f us / %.0f lines/s / %.2f us cpu / %.0f B per client\n", run.figures.median_us,
                run.figures.lines_per_second, run.figures.cpu_us_per_line, run.rss_bytes / (kReceivers + 1));
    return 0;
  }
  const double round_trip = MeasureRoundTrip();
  const Figures bare = MeasureBareFanOut();
  const unsigned processors = std::thread::hardware_concurrency();
  for (const bool pinned : {false, true}) {
    if (pinned) {
      // Both servers on the first two processors, the load client off them.
      if (processors < 4 || !PinTo(2, processors - 2)) {
        std::printf("pinned: not measured, %u processors\n", processors);
        continue;
      }
      g_processors = 2;
    }
    Series ours;
    Series peer;
    int held = 0;
    for (int rep = 0; rep < kRepetitions; ++rep) {
      // Alternating, so that neither always runs on a warmer or quieter machine.
      const bool ours_first = rep % 2 == 0;
      if (!ours_first) peer.Add(RunNgircd(), kReceivers + 1);
      ours.Add(RunChatServer(held), kReceivers + 1);
      if (ours_first) peer.Add(RunNgircd(), kReceivers + 1);
      std::printf(
          "%srep %d: ours %.0f us / %.0f lines/s / %.2f us cpu / %.0f B; ngircd %.0f us / %.0f lines/s / %.2f us "
          "cpu / %.0f B\n",
          pinned ? "pinned " : "", rep, ours.median_us.back(), ours.lines_per_second.back(),
          ours.cpu_us_per_line.back(), ours.rss_per_client.back(), peer.median_us.back(), peer.lines_per_second.back(),
          peer.cpu_us_per_line.back(), peer.rss_per_client.back());
      std::fflush(stdout);
    }

    const std::string group = pinned ? "server, both pinned to 2 processors" : "server";
    PrintRow(group, "clients held at once", held, "clients", "-", 0, "at least 5000", GoalIf(held >= kHeld));
    const double median = Median(ours.median_us);
    const double peer_median = Median(peer.median_us);
    const double latency_goal = pinned ? 1.0 : 0.5;
    PrintRow(group, "line to 1000 clients, latency to the last, median (" + Range(ours.median_us, "%.0f-%.0f") + " us)",
             median, "us", "ngircd, same client (" + Range(peer.median_us, "%.0f-%.0f") + " us)", peer_median,
             pinned ? "no worse than ngircd" : "at most half of ngircd's",
             GoalIf(median <= latency_goal * peer_median));
    PrintRow(group, "line to 1000 clients, latency to the last, worst", Median(ours.worst_us), "us", "ngircd, worst",
             Median(peer.worst_us), "", Goal::kNone);
    if (!pinned) {
      PrintRow(group, "line to 1000 clients, latency to the last, median", median, "us", "bare fan-out loop, median",
               bare.median_us, "", Goal::kNone);
      PrintRow(group, "line to 1000 clients, latency to the last, median", median, "us",
               "loopback ping-pong round trip, median", round_trip, "", Goal::kNone);
    }
    const double rate = Median(ours.lines_per_second);
    const double peer_rate = Median(peer.lines_per_second);
    const double rate_goal = pinned ? 3 : 5;
    PrintRow(group, "lines/s to all 1000 clients, sustained (" + Range(ours.lines_per_second, "%.0f-%.0f") + ")", rate,
             "lines/s", "ngircd (" + Range(peer.lines_per_second, "%.0f-%.0f") + ")", peer_rate,
             pinned ? "at least 3x ngircd" : "at least 5x ngircd", GoalIf(rate >= rate_goal * peer_rate));
    if (!pinned) {
      PrintRow(group, "lines/s to all 1000 clients, sustained", rate, "lines/s", "bare fan-out loop",
               bare.lines_per_second, "", Goal::kNone);
    }
    PrintRow(group, "server CPU per relayed line", Median(ours.cpu_us_per_line), "us", "ngircd",
             Median(peer.cpu_us_per_line), "", Goal::kNone);
    const double rss = Median(ours.rss_per_client);
    const double peer_rss = Median(peer.rss_per_client);
    PrintRow(group, "RSS per connected client, 1001 joined", rss, "B", "ngircd", peer_rss, "no worse than ngircd",
             GoalIf(rss <= peer_rss));
    PrintRow(group, "RSS with 1001 joined", rss * (kReceivers + 1) / 1e6, "MB", "ngircd",
             peer_rss * (kReceivers + 1) / 1e6, "", Goal::kNone);
  }
  return 0;
}
