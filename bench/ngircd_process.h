#pragma once
// ngircd, the IRC daemon from Debian, as a child process for comparison: its
// own configuration in a temp folder, loopback only, one port, nothing it
// would look up (DNS, ident, PAM), flood penalties and per-address caps off;
// with a certificate, a TLS port beside the plain one.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "load_client.h"

namespace kestrovia::bench {

class NgircdProcess {
 public:
  static constexpr const char* kProgram = "/usr/sbin/ngircd";

  static bool Available() { return access(kProgram, X_OK) == 0; }

  struct TlsFiles {
    std::string cert, key;
  };
  explicit NgircdProcess(std::optional<TlsFiles> tls = std::nullopt) {
    std::string dir = (std::filesystem::temp_directory_path() / "kestrovia-ngircd-XXXXXX").string();
    if (!mkdtemp(dir.data())) Fail("mkdtemp");
    dir_ = dir;
    // A free port: bound by us, then released for the daemon.
    const int probe = Listen(port_);
    const int tls_probe = tls ? Listen(tls_port_) : -1;
    close(probe);
    if (tls_probe >= 0) close(tls_probe);
    const std::string config = dir_ + "/ngircd.conf";
    std::ofstream(config) << "[Global]\nName = bench.kestrovia.test\nInfo = bench\nListen = 127.0.0.1\nPorts = "
                          << port_
                          << "\nMotdPhrase = bench\n"
                             "[Limits]\nMaxConnections = 0\nMaxConnectionsIP = 0\nMaxJoins = 0\nMaxPenaltyTime = 0\n"
                             "PingTimeout = 600\nPongTimeout = 600\nMaxNickLength = 30\n"
                             "[Options]\nDNS = no\nIdent = no\nPAM = no\n"
                          << (tls ? "[SSL]\nCertFile = " + tls->cert + "\nKeyFile = " + tls->key +
                                        "\nPorts = " + std::to_string(tls_port_) + "\n"
                                  : std::string());
    std::fflush(nullptr);  // nothing buffered may be written twice
    pid_ = fork();
    if (pid_ == 0) {
      const std::string log = dir_ + "/ngircd.log";
      std::freopen(log.c_str(), "w", stdout);
      std::freopen(log.c_str(), "a", stderr);
      execl(kProgram, kProgram, "--nodaemon", "--config", config.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    for (;;) {
      const int fd = Connect(port_, nullptr, true);
      if (fd >= 0) {
        close(fd);
        break;
      }
      if (Clock::now() > deadline) Fail("ngircd did not start; see " + dir_ + "/ngircd.log");
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  NgircdProcess(const NgircdProcess&) = delete;
  NgircdProcess& operator=(const NgircdProcess&) = delete;
  ~NgircdProcess() {
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    std::filesystem::remove_all(dir_);
  }

  std::uint16_t Port() const { return port_; }
  std::uint16_t TlsPort() const { return tls_port_; }
  pid_t Pid() const { return pid_; }

 private:
  std::string dir_;
  std::uint16_t port_ = 0;
  std::uint16_t tls_port_ = 0;
  pid_t pid_ = -1;
};

}  // namespace kestrovia::bench
