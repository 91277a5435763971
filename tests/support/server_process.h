#pragma once
// The real kestrovia-server executable as a child process, its standard
// error captured in a file so that a busy log can never block it.
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrovia::server::testing {

// How long any one expected event may take, generous for sanitizer builds on
// a loaded machine; nothing waits this long when things work.
inline constexpr std::chrono::seconds kPatience{60};

struct Finished {
  int exit_code = -1;  // -1: did not end by itself and was killed
  std::string out;
  std::string err;
};

class ServerProcess {
 public:
  // Starts the server and waits for its "listening on" line. `open_file_limit`
  // sets the child's descriptor limit before it starts; `processors` pins it
  // (and every thread it starts) to the first that many processors, as
  // `taskset -c 0,1` does for 2.
  static std::unique_ptr<ServerProcess> Start(std::vector<std::string> args = {"--port", "0"},
                                              std::optional<unsigned> open_file_limit = std::nullopt,
                                              std::optional<unsigned> processors = std::nullopt);
  // Runs the server to its end, for invocations that must fail or print help.
  static Finished Run(std::vector<std::string> args);

  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;
  ~ServerProcess();

  std::uint16_t Port() const { return port_; }
  pid_t Pid() const { return pid_; }
  // The server's peak resident memory so far (VmHWM), in bytes; 0 when gone.
  std::size_t PeakRssBytes() const;
  std::string LogText() const;
  // Polls the log until it holds `text`.
  bool WaitForLog(std::string_view text) const;
  // SIGTERM, then the exit code (-1 when it had to be killed).
  int Stop();

 private:
  ServerProcess() = default;

  pid_t pid_ = -1;
  std::string dir_;
  std::uint16_t port_ = 0;
};

}  // namespace kestrovia::server::testing
