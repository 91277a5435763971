// The program ends promptly while the server's name is still being looked
// up and the name server never answers. Qt's own lookups were waited for as
// the application went, which held the exit for as long as the resolver
// tried. The program runs offscreen in a private network and mount
// namespace whose resolv.conf names a silent server on 127.0.0.1:53 with a
// long patience, so the machine's own network and files stay untouched.
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "support/private_network.h"
#include "support/settings_folder.h"

using namespace kestrovia;
using kestrovia::server::testing::RunInPrivateNetwork;

namespace {

constexpr const char* kSkip = "skip: ";

// The resolver waits 30 s per try, twice: a minute of silence. An exit that
// waits for it is told from one that does not by the margin below.
constexpr const char* kResolvConf = "nameserver 127.0.0.1\noptions timeout:30 attempts:2\n";
constexpr auto kEndWithin = std::chrono::seconds(10);

std::string MakeFolder(const std::string& pattern) {
  std::string path = "/tmp/" + pattern + "XXXXXX";
  return mkdtemp(path.data()) ? path : std::string();
}

// A name server that takes the questions and never answers; -1 on failure.
int SilentNameServer() {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(53);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return -1;
  return fd;
}

// Whether process `pid` catches SIGTERM yet (its handler comes after the
// window, and so after the lookup has begun).
bool CatchesSigterm(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("SigCgt:", 0) == 0) return (std::stoull(line.substr(7), nullptr, 16) >> (SIGTERM - 1)) & 1;
  return false;
}

// Runs in the private network: empty when the program ended in time.
std::string EndsWhileTheNameServerIsSilent(const std::string& host) {
  if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    return std::string(kSkip) + "no private mount namespace";
  const std::string home = MakeFolder("kestrovia-lookup-");
  if (home.empty()) return "no temporary folder";
  struct RemovedAtEnd {
    std::string path;
    ~RemovedAtEnd() {
      std::error_code ignored;
      std::filesystem::remove_all(path, ignored);
    }
  } removed{home};
  const std::string resolv = home + "/resolv.conf";
  std::ofstream(resolv) << kResolvConf;
  if (mount(resolv.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) != 0)
    return std::string(kSkip) + "resolv.conf cannot be replaced";
  const int name_server = SilentNameServer();
  if (name_server < 0) return "the silent name server cannot listen on 127.0.0.1:53";

  TOptions options = kestrovia::testing::ServerOptions("anna", 4555);
  options.Address = host;
  kestrovia::testing::StoreSettings(QString::fromStdString(home), options);

  const pid_t program = fork();
  if (program == 0) {
    setenv("XDG_CONFIG_HOME", home.c_str(), 1);
    setenv("XDG_RUNTIME_DIR", home.c_str(), 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    const int null_fd = open("/dev/null", O_WRONLY);
    dup2(null_fd, 1);
    execl(KESTROVIA_PROGRAM_EXE, KESTROVIA_PROGRAM_EXE, static_cast<char*>(nullptr));
    _exit(127);
  }
  if (program < 0) return "fork failed";

  // The first question to the name server: the lookup is under way.
  pollfd asked{name_server, POLLIN, 0};
  if (poll(&asked, 1, 20000) != 1) {
    kill(program, SIGKILL);
    waitpid(program, nullptr, 0);
    return "the program never asked the name server about " + host;
  }
  const auto patience = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!CatchesSigterm(program) && std::chrono::steady_clock::now() < patience)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  kill(program, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + kEndWithin;
  int status = 0;
  while (waitpid(program, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(program, SIGKILL);
      waitpid(program, nullptr, 0);
      return "the program still ran 10 s after SIGTERM, waiting for the name server";
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "the program ended with status " + std::to_string(status);
  return {};
}

class ExitDuringLookup : public ::testing::TestWithParam<const char*> {};

TEST_P(ExitDuringLookup, EndsWithoutWaitingForTheNameServer) {
  std::string why;
  const auto result = RunInPrivateNetwork([] { return EndsWhileTheNameServerIsSilent(GetParam()); }, why);
  if (!result) GTEST_SKIP() << "no private network here: " << why;
  if (result->rfind(kSkip, 0) == 0) GTEST_SKIP() << *result;
  EXPECT_EQ(*result, "");
}

// A plain name and one that must go through IDNA first.
INSTANTIATE_TEST_SUITE_P(Program, ExitDuringLookup, ::testing::Values("chat.example.org", "čet.example.org"));

}  // namespace
