// The chat server over a long run: 1,000 users chatting at a person's pace
// (a line every 50 to 150 s each, about 10 a second together), churn of
// about 5 joins and leaves a second, and a good user who sends a numbered
// line every second and checks that every line of every user reaches it,
// none lost and none out of its sender's order. The server's resident
// memory and open descriptors are sampled every 10 s: the last 5 minutes
// must stay within 5 % of the first 5. Two servers run side by side, one
// free and one pinned to 2 processors (the load client off both of them).
// Minutes from the first argument (default 20); scripts/bench runs it only
// when asked for by name.
#include <dirent.h>
#include <poll.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench_rows.h"
#include "load_client.h"
#include "peer_process.h"
#include "protocol/codec.h"
#include "support/server_process.h"

namespace {

using kestrovia::Bytes;
using kestrovia::BytesView;
using kestrovia::server::testing::ServerProcess;
using namespace kestrovia::bench;

// The constructor connects users in batches of 200, so this has to stay a multiple of 200: with
// 1100 the last batch would still run to user 1199.
constexpr int kUsers = 1000;
// The comparison window in main is 30 samples, which is five minutes at this interval, so the two
// have to change together.
constexpr auto kSampleEvery = std::chrono::seconds(10);

Bytes Identification(const std::string& nick) {
  return kestrovia::BuildChatFrame(0, nick, kestrovia::kIdentificationWord);
}

// Returns 0 when the /proc directory cannot be opened, for instance because the process is gone.
std::size_t OpenDescriptors(pid_t pid) {
  const std::string path = "/proc/" + std::to_string(pid) + "/fd";
  DIR* dir = opendir(path.c_str());
  if (!dir) return 0;
  std::size_t n = 0;
  while (readdir(dir)) ++n;
  closedir(dir);
  // readdir also returns "." and "..", so 12 entries mean 10 descriptors.
  return n > 2 ? n - 2 : 0;
}

// Filled by several threads without a lock: Sample writes rss and fds, Churn writes churned, and
// Watch writes the rest. Nobody reads it until Finish has joined them.
struct Outcome {
  std::vector<double> rss, fds;
  long lines_checked = 0, lost = 0, reordered = 0, churned = 0;
  bool good_dropped = false;
};

// Call the constructor, Start and Finish in that order. The threads hold `this`, so the object has
// to stay where it was built, and Finish has to run before it is destroyed because destroying a
// joinable std::thread ends the program.
class Soak {
 public:
  Soak(std::optional<unsigned> processors, int host_base)
      : server_(ServerProcess::Start({"--port", "0"}, std::nullopt, processors)), host_base_(host_base) {
    if (!server_) Fail("the server did not start");
    for (int first = 0; first < kUsers; first += 200) {
      std::vector<int> batch;
      for (int i = first; i < first + 200; ++i) batch.push_back(Connect(server_->Port(), Host(host_base_ + i).c_str()));
      WaitForAll(batch, kestrovia::kIdentificationWord);
      for (int i = first; i < first + 200; ++i) {
        SendAll(batch[static_cast<std::size_t>(i - first)], Identification("soak" + std::to_string(i)));
      }
      WaitForAll(batch, "\xF0");
      users_.insert(users_.end(), batch.begin(), batch.end());
    }
    good_ = Connect(server_->Port(), "127.0.0.1");
    WaitForAll({good_}, kestrovia::kIdentificationWord);
    SendAll(good_, Identification("good"));
  }

  void Start() {
    threads_.emplace_back([this] { Drain(); });
    threads_.emplace_back([this] { Chat(); });
    threads_.emplace_back([this] { Churn(); });
    threads_.emplace_back([this] { Watch(); });
    threads_.emplace_back([this] { Sample(); });
  }

  Outcome Finish() {
    // The loops look at this flag between waits. Churn is the slowest to notice, since its wait
    // for an answer can run to its 5 s deadline first.
    stop_ = true;
    // Joining comes before the closes, so that no thread polls or writes to a descriptor that is
    // already closed, and before outcome_ is copied out.
    for (std::thread& thread : threads_) thread.join();
    for (const int fd : users_) close(fd);
    close(good_);
    server_->Stop();
    return outcome_;
  }

 private:
  // Throws away what the ordinary users receive. Without it their socket buffers would fill up and
  // the server would be left with 1,000 receivers that do not read.
  void Drain() {
    std::vector<pollfd> polls;
    for (const int fd : users_) polls.push_back({fd, POLLIN, 0});
    std::array<char, 64 * 1024> buffer;
    while (!stop_) {
      if (poll(polls.data(), polls.size(), 50) <= 0) continue;
      for (const pollfd& p : polls) {
        // One read per ready socket is enough, since poll reports whatever is left over again on
        // the next pass.
        if (p.revents & POLLIN) recv(p.fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
      }
    }
  }

  // Each user a line every 50 to 150 s; the good user one a second.
  void Chat() {
    // A fixed seed repeats the same gaps in each run, while the two servers get different ones
    // (seeds 0 and 2000).
    std::mt19937 random(static_cast<unsigned>(host_base_));
    std::uniform_int_distribution<int> gap(50000, 150000);
    std::vector<Clock::time_point> next(users_.size());
    std::vector<long> sequence(users_.size(), 0);
    const auto start = Clock::now();
    // The first gaps are 33 to 100 s, drawn per user, so the users do not all speak at once at the
    // start.
    for (auto& at : next) at = start + std::chrono::milliseconds(gap(random) * 2 / 3);
    long good_sequence = 0;
    auto good_next = start;
    while (!stop_) {
      const auto now = Clock::now();
      for (std::size_t i = 0; i < users_.size(); ++i) {
        if (now < next[i]) continue;
        next[i] = now + std::chrono::milliseconds(gap(random));
        // Watch tells senders apart by the nick in the frames it receives, so the check per user
        // depends on the server relaying the user's own nick instead of this "x".
        SendAll(users_[i], kestrovia::BuildChatFrame(1, "x", "s " + std::to_string(sequence[i]++)));
      }
      if (now >= good_next) {
        // Advances from the schedule and not from `now`, so a late pass does not lower the rate:
        // overdue lines follow one per pass.
        good_next += std::chrono::seconds(1);
        SendAll(good_, kestrovia::BuildChatFrame(1, "good", "s " + std::to_string(good_sequence++)));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  void Churn() {
    int cycle = 0;
    // One cycle every 400 ms is 2.5 a second, each a join and a leave, which makes the 5 a second.
    for (auto next = Clock::now(); !stop_; next += std::chrono::milliseconds(400)) {
      std::this_thread::sleep_until(next);
      // Takes 40 source indexes in turn, starting after those of the users. A failed connection
      // skips the cycle without using up its nick.
      const int fd = Connect(server_->Port(), Host(host_base_ + kUsers + cycle % 40).c_str(), true);
      if (fd < 0) continue;
      const std::string nick = "churn" + std::to_string(cycle++);
      Bytes seen;
      std::array<char, 64 * 1024> buffer;
      bool asked = false;
      const auto deadline = Clock::now() + std::chrono::seconds(5);
      while (Clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        const ssize_t n = recv(fd, buffer.data(), buffer.size(), 0);
        if (n <= 0) break;
        seen.append(buffer.data(), static_cast<std::size_t>(n));
        // The search covers everything read so far, so a word split between two reads is still
        // found. `asked` keeps the reply to one.
        if (!asked && seen.find(kestrovia::kIdentificationWord) != Bytes::npos) {
          SendAll(fd, Identification(nick));
          asked = true;
        }
        // The two bytes after the nick end the match, so "churn1" is not found inside "churn12". A
        // cycle that never sees its nick is closed at the deadline and not counted.
        if (seen.find(nick + "\x80\xF0") != Bytes::npos) {
          ++outcome_.churned;
          break;
        }
      }
      close(fd);
    }
  }

  // Every chat frame that reaches the good user: each sender's numbers one
  // after another.
  void Watch() {
    std::map<Bytes, long> expected;
    Bytes pending;
    std::array<char, 64 * 1024> buffer;
    while (!stop_) {
      pollfd p{good_, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      const ssize_t n = recv(good_, buffer.data(), buffer.size(), 0);
      // A close or a read error ends the check for good. The flag makes the goal fail even when no
      // line was counted as lost.
      if (n <= 0) {
        outcome_.good_dropped = true;
        return;
      }
      pending.append(buffer.data(), static_cast<std::size_t>(n));
      for (;;) {
        const auto open = pending.find('|');
        if (open == Bytes::npos) {
          pending.clear();
          break;
        }
        const auto close_bar = pending.find('|', open + 1);
        if (close_bar == Bytes::npos) {
          // The frame is still incomplete: keep it from its opening bar and wait for more bytes.
          pending.erase(0, open);
          break;
        }
        const BytesView frame = BytesView(pending).substr(open + 1, close_bar - open - 1);
        const auto first = frame.find('$');
        // Without a first '$', npos + 1 wraps to 0 and this search finds nothing either, so the
        // test below rejects the frame.
        const auto second = frame.find('$', first + 1);
        if (first != BytesView::npos && second != BytesView::npos && frame.substr(second + 1).starts_with("s ")) {
          const Bytes nick(frame.substr(first + 1, second - first - 1));
          const long number = std::stol(std::string(frame.substr(second + 3)));
          const auto it = expected.find(nick);
          if (it != expected.end()) {
            // With 5 expected and 8 received, 3 lines count as lost and 9 is expected next. If 6
            // arrives after that it counts as reordered, but `lost` stays at 3 and the expected
            // number stays at 9.
            if (number > it->second) outcome_.lost += number - it->second;
            if (number < it->second) ++outcome_.reordered;
          } else if (number != 0) {
            outcome_.lost += number;
          }
          expected[nick] = std::max(number + 1, it == expected.end() ? 0 : it->second);
          ++outcome_.lines_checked;
        }
        pending.erase(0, close_bar + 1);
      }
    }
  }

  void Sample() {
    for (auto next = Clock::now(); !stop_; next += kSampleEvery) {
      while (!stop_ && Clock::now() < next) std::this_thread::sleep_for(std::chrono::milliseconds(100));
      if (stop_) break;
      // Both vectors grow together, as main uses the size of rss to index fds too.
      outcome_.rss.push_back(ProcStatusBytes(server_->Pid(), "VmRSS:"));
      outcome_.fds.push_back(static_cast<double>(OpenDescriptors(server_->Pid())));
    }
  }

  std::unique_ptr<ServerProcess> server_;
  int host_base_;
  std::vector<int> users_;
  int good_ = -1;
  std::atomic<bool> stop_{false};
  Outcome outcome_;
  std::vector<std::thread> threads_;
};

double Mean(const std::vector<double>& values, std::size_t from, std::size_t to) {
  double sum = 0;
  for (std::size_t i = from; i < to; ++i) sum += values[i];
  return to > from ? sum / static_cast<double>(to - from) : 0;
}

}  // namespace

int main(int argc, char** argv) {
  const double minutes = argc > 1 ? std::stod(argv[1]) : 20;
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  // Raised before the servers start, because child processes inherit the limit and each server
  // holds over 1,000 connections.
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);
  const unsigned processors = std::thread::hardware_concurrency();
  const bool pin = processors >= 4 && PinTo(2, processors - 2);
  Soak free_server(std::nullopt, 0);
  std::optional<Soak> pinned_server;
  // Host indexes from 2000 up keep clear of the first server's, which end at 1039.
  if (pin) pinned_server.emplace(2, 2000);
  free_server.Start();
  if (pinned_server) pinned_server->Start();
  std::this_thread::sleep_for(std::chrono::duration<double, std::ratio<60>>(minutes));
  std::vector<std::pair<std::string, Outcome>> outcomes = {{"server soak", free_server.Finish()}};
  if (pinned_server) outcomes.emplace_back("server soak, pinned to 2 processors", pinned_server->Finish());
  const std::string span = std::to_string(static_cast<int>(minutes)) + " min";
  for (const auto& [group, o] : outcomes) {
    // The first and last 5 minutes, or quarters of a shorter run.
    const std::size_t window = std::max<std::size_t>(1, std::min<std::size_t>(30, o.rss.size() / 4));
    const std::size_t n = o.rss.size();
    // A run of 20 minutes has about 120 samples and a window of 30; one of 4 minutes has about 24
    // and a window of 6. The test trips with fewer than two samples.
    if (n < 2 * window) Fail("too few samples");
    const double rss_first = Mean(o.rss, 0, window), rss_last = Mean(o.rss, n - window, n);
    const double fds_first = Mean(o.fds, 0, window), fds_last = Mean(o.fds, n - window, n);
    std::printf("%s: RSS %.1f -> %.1f MB, fds %.0f -> %.0f, %ld lines checked, %ld lost, %ld reordered, %ld churned\n",
                group.c_str(), rss_first / 1e6, rss_last / 1e6, fds_first, fds_last, o.lines_checked, o.lost,
                o.reordered, o.churned);
    // The goal works in both directions: memory that shrinks by more than 5 % misses it as well.
    PrintRow(group, span + ": server RSS, last 5 min", rss_last / 1e6, "MB", "first 5 min", rss_first / 1e6,
             "within 5 %", GoalIf(std::abs(rss_last / rss_first - 1) <= 0.05));
    PrintRow(group, span + ": open descriptors, last 5 min", fds_last, "fds", "first 5 min", fds_first, "within 5 %",
             GoalIf(std::abs(fds_last / fds_first - 1) <= 0.05));
    PrintRow(group, span + ": lines the good user checked", static_cast<double>(o.lines_checked), "lines", "-", 0, "",
             Goal::kNone);
    PrintRow(group, span + ": lines lost or out of order for the good user", static_cast<double>(o.lost + o.reordered),
             "lines", "-", 0, "none", GoalIf(o.lost + o.reordered == 0 && !o.good_dropped));
    PrintRow(group, span + ": joins and leaves", 2.0 * static_cast<double>(o.churned), "", "-", 0, "", Goal::kNone);
  }
  return 0;
}
