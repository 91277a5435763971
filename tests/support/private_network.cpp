#include "support/private_network.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace kestrovia::server::testing {
namespace {

constexpr const char* kPeerHardwareAddress = "02:00:00:00:49:02";

bool WriteFile(const char* path, const std::string& text) {
  const int fd = open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  close(fd);
  return ok;
}

std::string SystemError(const std::string& what) { return what + ": " + std::strerror(errno); }

std::string BringLoopbackUp() {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  const bool up = fd >= 0 && ioctl(fd, SIOCGIFFLAGS, &request) == 0 &&
                  (request.ifr_flags |= IFF_UP, ioctl(fd, SIOCSIFFLAGS, &request) == 0);
  const std::string error = up ? "" : SystemError("cannot bring loopback up");
  if (fd >= 0) close(fd);
  return error;
}

// In the child: a network of its own with loopback up. Empty on success.
std::string EnterPrivateNetwork() {
  const uid_t uid = geteuid();
  const gid_t gid = getegid();
  if (uid == 0) {
    if (unshare(CLONE_NEWNET) != 0) return SystemError("unshare(CLONE_NEWNET)");
  } else {
    if (unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) return SystemError("unshare(CLONE_NEWUSER | CLONE_NEWNET)");
    // Root inside, this user outside: enough to manage the new network.
    WriteFile("/proc/self/setgroups", "deny");
    if (!WriteFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
        !WriteFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")) {
      return "cannot map the user into its namespace";
    }
  }
  return BringLoopbackUp();
}

// Runs iproute2's ip with `args`; empty on success, else what failed.
std::string RunIp(const std::vector<std::string>& args) {
  std::vector<char*> argv = {const_cast<char*>("ip")};
  std::string command = "ip";
  for (const std::string& arg : args) {
    argv.push_back(const_cast<char*>(arg.c_str()));
    command += " " + arg;
  }
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, "ip", nullptr, nullptr, argv.data(), environ) != 0) return "cannot run ip (iproute2)";
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return command + " failed";
  return {};
}

std::string RunIpAll(const std::vector<std::vector<std::string>>& commands) {
  for (const auto& args : commands) {
    if (std::string error = RunIp(args); !error.empty()) return error;
  }
  return {};
}

// One request or answer between the test and the peer: a line of text.
bool WriteLine(int fd, const std::string& line) {
  const std::string text = line + "\n";
  return write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

std::optional<std::string> ReadLine(int fd) {
  std::string line;
  char c = 0;
  for (;;) {
    const ssize_t n = read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    if (c == '\n') return line;
    line += c;
  }
}

std::string ConnectFromPeer(std::uint16_t port, const std::string& bytes, int& fd) {
  fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  inet_pton(AF_INET, PeerMachine::kLocalAddress, &address.sin_addr);
  if (fd < 0 || connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return SystemError("the peer cannot connect");
  }
  if (send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(bytes.size())) {
    return SystemError("the peer cannot send");
  }
  return {};
}

// The peer's side: answers each request with a line, empty when done.
[[noreturn]] void ServePeer(int requests, int answers) {
  int connection = -1;
  for (;;) {
    const auto request = ReadLine(requests);
    if (!request) _exit(0);
    std::string answer;
    if (*request == "up") {
      answer = BringLoopbackUp();
      if (answer.empty()) {
        answer = RunIpAll({{"addr", "add", std::string(PeerMachine::kPeerAddress) + "/24", "dev", "peer1"},
                           {"link", "set", "peer1", "up"}});
      }
    } else if (request->starts_with("connect ")) {
      // "connect PORT BYTES-IN-HEX"
      const std::size_t space = request->find(' ', 8);
      const auto port = static_cast<std::uint16_t>(std::stoi(request->substr(8, space - 8)));
      std::string bytes;
      for (std::size_t i = space + 1; i + 1 < request->size(); i += 2) {
        bytes += static_cast<char>(std::stoi(request->substr(i, 2), nullptr, 16));
      }
      answer = ConnectFromPeer(port, bytes, connection);
    } else if (*request == "vanish") {
      // Without its address the peer's kernel drops whatever comes for it,
      // and answers nothing: the connection stays open here, dead there.
      answer = RunIp({"addr", "flush", "dev", "peer1"});
    }
    if (!WriteLine(answers, answer)) _exit(1);
  }
}

}  // namespace

PrivateNetworkRun::PrivateNetworkRun(const std::function<std::string()>& body) {
  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) {
    error_ = SystemError("pipe");
    return;
  }
  pid_ = fork();
  if (pid_ < 0) {
    error_ = SystemError("fork");
    close(pipe_fds[0]);
    close(pipe_fds[1]);
    return;
  }
  if (pid_ == 0) {
    close(pipe_fds[0]);
    // The first byte says whether the network was there, the rest is the
    // body's result or the reason it was not.
    const std::string entered = EnterPrivateNetwork();
    std::string message(1, entered.empty() ? '1' : '0');
    message += entered.empty() ? body() : entered;
    [[maybe_unused]] const auto written = write(pipe_fds[1], message.data(), message.size());
    _exit(0);
  }
  close(pipe_fds[1]);
  from_child_ = pipe_fds[0];
}

PrivateNetworkRun::~PrivateNetworkRun() {
  std::string ignored;
  if (pid_ > 0) Result(ignored);
}

std::optional<std::string> PrivateNetworkRun::Result(std::string& why) {
  if (pid_ < 0) {
    why = error_;
    return std::nullopt;
  }
  std::string message;
  char buffer[4096];
  for (ssize_t n; (n = read(from_child_, buffer, sizeof buffer)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    message.append(buffer, static_cast<std::size_t>(n));
  }
  close(from_child_);
  int status = 0;
  waitpid(pid_, &status, 0);
  pid_ = -1;
  error_ = "already waited for";
  if (message.empty()) return "the child ended without a result (status " + std::to_string(status) + ")";
  if (message[0] == '0') {
    why = message.substr(1);
    return std::nullopt;
  }
  return message.substr(1);
}

PeerMachine::PeerMachine() {
  int requests[2];
  int answers[2];
  if (pipe2(requests, O_CLOEXEC) != 0 || pipe2(answers, O_CLOEXEC) != 0) {
    error_ = SystemError("pipe");
    return;
  }
  // The peer needs a network namespace of its own before the cable can
  // reach into it; it says so with its first line.
  pid_ = fork();
  if (pid_ < 0) {
    error_ = SystemError("fork");
    return;
  }
  if (pid_ == 0) {
    close(requests[1]);
    close(answers[0]);
    WriteLine(answers[1], unshare(CLONE_NEWNET) == 0 ? "" : SystemError("unshare(CLONE_NEWNET)"));
    ServePeer(requests[0], answers[1]);
  }
  close(requests[0]);
  close(answers[1]);
  to_peer_ = requests[1];
  from_peer_ = answers[0];
  const auto ready = ReadLine(from_peer_);
  if (!ready || !ready->empty()) {
    error_ = ready ? *ready : "the peer ended";
    return;
  }
  // This end keeps the peer's hardware address for good, so that no lost
  // neighbour lookup reports the peer unreachable: its packets just go
  // unanswered, as over a router to a machine that was switched off.
  error_ = RunIpAll(
      {{"link", "add", "peer0", "type", "veth", "peer", "name", "peer1", "address", kPeerHardwareAddress, "netns",
        std::to_string(pid_)},
       {"addr", "add", std::string(kLocalAddress) + "/24", "dev", "peer0"},
       {"link", "set", "peer0", "up"},
       {"neigh", "replace", kPeerAddress, "lladdr", kPeerHardwareAddress, "dev", "peer0", "nud", "permanent"}});
  if (error_.empty()) error_ = Ask("up");
}

PeerMachine::~PeerMachine() {
  if (to_peer_ >= 0) close(to_peer_);
  if (from_peer_ >= 0) close(from_peer_);
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

std::string PeerMachine::Ask(const std::string& request) {
  if (!WriteLine(to_peer_, request)) return "the peer is gone";
  const auto answer = ReadLine(from_peer_);
  return answer ? *answer : "the peer ended";
}

std::string PeerMachine::ConnectAndSend(std::uint16_t port, BytesView bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string request = "connect " + std::to_string(port) + " ";
  for (const char c : bytes) {
    request += kHex[static_cast<unsigned char>(c) >> 4];
    request += kHex[static_cast<unsigned char>(c) & 15];
  }
  return Ask(request);
}

std::string PeerMachine::Vanish() { return Ask("vanish"); }

}  // namespace kestrovia::server::testing
