// The real server started the way the service manager starts it: a socket
// that already listens as descriptor 3, LISTEN_PID and LISTEN_FDS set.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "raw_client.h"
#include "support/server_process.h"

namespace kestrovia::server::testing {
namespace {

// The port stays 0, so the kernel picks a free one, which PortOf reads back. The caller owns the
// descriptor.
int LoopbackSocket(int type, bool listening) {
  const int fd = socket(AF_INET, type, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) std::abort();
  if (listening && listen(fd, 16) != 0) std::abort();
  return fd;
}

std::uint16_t PortOf(int fd) {
  sockaddr_in address{};
  socklen_t size = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  return ntohs(address.sin_port);
}

// A file that cannot be opened reads as empty text, so WaitForLog may poll before the child has
// created the log.
std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The server with `socket` as descriptor 3, told to listen elsewhere on its
// command line; standard error goes to `log`.
class ActivatedServer {
 public:
  // The parent returns at once with the child's pid; the rest runs in the child and ends in execl
  // or _exit. The child has its own copy of `socket`, so the caller may close its descriptor as
  // soon as this returns.
  ActivatedServer(int socket, const char* listen_fds, const std::filesystem::path& log) {
    pid_ = fork();
    if (pid_ != 0) return;
    const int log_fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Descriptor 3 must survive exec: LoopbackSocket sets no close-on-exec flag, and dup2 does not
    // pass one on. Code 127 keeps a failed start apart from the 1 that RefusedSocket expects.
    if (log_fd < 0 || dup2(log_fd, 2) < 0 || dup2(socket, kFirstFd) < 0) _exit(127);
    // Set after the fork because LISTEN_PID must name the server itself; exec keeps the pid.
    setenv("LISTEN_PID", std::to_string(getpid()).c_str(), 1);
    setenv("LISTEN_FDS", listen_fds, 1);
    execl(KESTROVIA_SERVER_EXE, KESTROVIA_SERVER_EXE, "--port", "0", static_cast<char*>(nullptr));
    _exit(127);
  }
  ActivatedServer(const ActivatedServer&) = delete;
  ActivatedServer& operator=(const ActivatedServer&) = delete;
  ~ActivatedServer() {
    if (pid_ > 0) Stop(SIGKILL);
  }

  // Sends `signal` and gives the exit code (-1 when killed or too slow).
  int Stop(int signal) {
    // With 0 nothing is sent, and the call waits for the server to end by itself.
    if (signal) kill(pid_, signal);
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (waitpid(pid_, &status, WNOHANG) != pid_) {
      if (std::chrono::steady_clock::now() > deadline) {
        // A child ended by SIGKILL has no exit code, so WIFEXITED is false below and the result is
        // -1.
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // The child is reaped and its pid may be reused, so the destructor must not signal it again.
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  static constexpr int kFirstFd = 3;
  pid_t pid_ = -1;
};

class SocketActivation : public ::testing::Test {
 protected:
  // The server is a local of the test body, so it has been stopped before its log directory goes.
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path Log() const { return dir_ / "stderr"; }

  bool WaitForLog(const std::string& text) const {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (std::chrono::steady_clock::now() < deadline) {
      if (ReadFile(Log()).find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

 private:
  static std::filesystem::path MakeDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kestrovia-activation-XXXXXX").string();
    if (!mkdtemp(pattern.data())) std::abort();
    return pattern;
  }
  std::filesystem::path dir_ = MakeDir();
};

TEST_F(SocketActivation, ServesOnTheHandedOverSocketAndEndsCleanly) {
  const int listener = LoopbackSocket(SOCK_STREAM, true);
  const std::uint16_t port = PortOf(listener);
  ActivatedServer server(listener, "1", Log());
  // A connection queued before the server runs is served too.
  RawClient early(port);
  // The closing newline makes the port match whole: without it, 4000 would also be found in 40001.
  ASSERT_TRUE(WaitForLog("listening on 127.0.0.1:" + std::to_string(port) + "\n")) << ReadFile(Log());
  // From here the server's copy alone keeps the socket open, so `late` can connect only if the
  // server still holds it.
  close(listener);
  EXPECT_EQ(early.Next(), Bytes("identification"));
  RawClient late(port);
  EXPECT_EQ(late.Next(), Bytes("identification"));
  EXPECT_EQ(server.Stop(SIGTERM), 0) << ReadFile(Log());
}

// `type` and `listening` shape the socket, `listen_fds` is the value of LISTEN_FDS, and `message`
// need only be part of standard error.
struct RefusedCase {
  const char* name;
  int type;
  bool listening;
  const char* listen_fds;
  const char* message;
  friend void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }
};

class RefusedSocket : public SocketActivation, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedSocket, EndsWithAMessageAndCode1) {
  const RefusedCase& c = GetParam();
  const int socket = LoopbackSocket(c.type, c.listening);
  ActivatedServer server(socket, c.listen_fds, Log());
  close(socket);
  EXPECT_EQ(server.Stop(0), 1);
  EXPECT_NE(ReadFile(Log()).find(c.message), std::string::npos) << ReadFile(Log());
}

// The datagram row cannot ask for listening: listen() fails on such a socket, and LoopbackSocket
// would abort.
INSTANTIATE_TEST_SUITE_P(
    SocketActivation, RefusedSocket,
    ::testing::Values(RefusedCase{"NotListening", SOCK_STREAM, false, "1", "is not a listening TCP socket"},
                      RefusedCase{"Datagram", SOCK_DGRAM, false, "1", "is not a listening TCP socket"},
                      RefusedCase{"TwoSockets", SOCK_STREAM, true, "2", "expected one socket"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kestrovia::server::testing
