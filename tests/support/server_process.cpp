/*
 * Starts the server executable with its standard output and error sent to files in a fresh
 * temporary directory, and learns what it does by rereading those files. Start() leaves it running
 * and takes the port from its log, while Run() waits for its end and returns exit code and output.
 * All waits poll with short sleeps up to a deadline, and pid_ is -1 once the child has been
 * reaped.
 */
#include "support/server_process.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace kestrovia::server::testing {
namespace {

constexpr auto kPollStep = std::chrono::milliseconds(5);

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string MakeTempDir() {
  // mkdtemp() replaces the X's in place, so this string ends up as the real path.
  std::string pattern = (std::filesystem::temp_directory_path() / "kestrovia-server-XXXXXX").string();
  if (!mkdtemp(pattern.data())) std::abort();
  return pattern;
}

pid_t Spawn(const std::vector<std::string>& args, const std::string& dir, std::optional<unsigned> open_file_limit,
            std::optional<unsigned> processors) {
  std::vector<char*> argv;
  std::string program = KESTROVIA_SERVER_EXE;
  argv.push_back(program.data());
  // execv() wants writable strings. They are copied before the fork because the child must not
  // allocate memory.
  std::vector<std::string> copies = args;
  for (auto& a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);
  const std::string out = dir + "/stdout";
  const std::string err = dir + "/stderr";
  std::fflush(nullptr);  // nothing buffered may be written twice
  const pid_t pid = fork();
  if (pid != 0) return pid;
  // Child: only async-signal-safe calls until exec.
  const int out_fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const int err_fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (out_fd < 0 || err_fd < 0 || dup2(out_fd, 1) < 0 || dup2(err_fd, 2) < 0) _exit(127);
  if (open_file_limit) {
    // Soft and hard limit are both set, so an unprivileged server cannot raise its own limit
    // again.
    const rlimit limit{*open_file_limit, *open_file_limit};
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(127);
  }
  if (processors) {
    cpu_set_t set;
    CPU_ZERO(&set);
    // Two processors means CPUs 0 and 1.
    for (unsigned cpu = 0; cpu < *processors; ++cpu) CPU_SET(cpu, &set);
    if (sched_setaffinity(0, sizeof set, &set) != 0) _exit(127);
  }
  execv(argv[0], argv.data());
  // Reached only when execv() failed. _exit() skips the exit handlers and stdio buffers inherited
  // from the test.
  _exit(127);
}

// The exit code once the child has ended, killing it after the deadline.
int Reap(pid_t pid, std::chrono::steady_clock::time_point deadline) {
  int status = 0;
  for (;;) {
    const pid_t done = waitpid(pid, &status, WNOHANG);
    // A child ended by a signal has no exit code and gives -1, just as one killed at the deadline
    // does.
    if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(kPollStep);
  }
}

}  // namespace

std::unique_ptr<ServerProcess> ServerProcess::Start(std::vector<std::string> args,
                                                    std::optional<unsigned> open_file_limit,
                                                    std::optional<unsigned> processors) {
  std::unique_ptr<ServerProcess> server(new ServerProcess);
  server->dir_ = MakeTempDir();
  server->pid_ = Spawn(args, server->dir_, open_file_limit, processors);
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  constexpr std::string_view kListening = "listening on ";
  while (std::chrono::steady_clock::now() < deadline) {
    const std::string log = server->LogText();
    const auto at = log.find(kListening);
    // Waits for the whole line, since a read may catch the log while the port is still being
    // written.
    const auto end = at == std::string::npos ? at : log.find('\n', at);
    if (end != std::string::npos) {
      const auto colon = log.rfind(':', end);
      server->port_ = static_cast<std::uint16_t>(std::stoul(log.substr(colon + 1, end - colon - 1)));
      return server;
    }
    int status = 0;
    if (waitpid(server->pid_, &status, WNOHANG) == server->pid_) {
      // This waitpid() has already reaped the child, so the destructor's Stop() must not signal a
      // number the system may have given to another process.
      server->pid_ = -1;
      return nullptr;
    }
    std::this_thread::sleep_for(kPollStep);
  }
  // Out of time: dropping `server` runs its destructor, which stops the child and removes the
  // directory.
  return nullptr;
}

Finished ServerProcess::Run(std::vector<std::string> args) {
  const std::string dir = MakeTempDir();
  Finished result;
  result.exit_code = Reap(Spawn(args, dir, std::nullopt, std::nullopt), std::chrono::steady_clock::now() + kPatience);
  result.out = ReadFile(dir + "/stdout");
  result.err = ReadFile(dir + "/stderr");
  // The files are read first, and only after Reap() has seen the child end, so the output is
  // complete.
  std::filesystem::remove_all(dir);
  return result;
}

ServerProcess::~ServerProcess() {
  Stop();
  std::filesystem::remove_all(dir_);
}

std::size_t ServerProcess::PeakRssBytes() const {
  std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
  std::string key;
  while (status >> key) {
    if (key == "VmHWM:") {
      std::size_t kib = 0;
      status >> kib;
      // The kernel counts in units of 1024 bytes: 2048 becomes 2097152. The result is 0 when the
      // field cannot be read.
      return kib * 1024;
    }
    status.ignore(4096, '\n');
  }
  return 0;
}

std::string ServerProcess::LogText() const { return ReadFile(dir_ + "/stderr"); }

bool ServerProcess::WaitForLog(std::string_view text) const {
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (std::chrono::steady_clock::now() < deadline) {
    if (LogText().find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(kPollStep);
  }
  return false;
}

// Gives the server's exit code, or -1 when it was ended by a signal or had already been reaped. A
// second call, such as the destructor's after a test's own, therefore does nothing.
int ServerProcess::Stop() {
  if (pid_ < 0) return -1;
  kill(pid_, SIGTERM);
  const int code = Reap(pid_, std::chrono::steady_clock::now() + kPatience);
  pid_ = -1;
  return code;
}

}  // namespace kestrovia::server::testing
