#include <sched.h>
#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <thread>

#include "server/server_platform.h"

namespace kestrovia::server {

namespace {

// Each client holds a descriptor, and the usual soft limit of 1024 exists
// for programs that still use select(). The event loop uses epoll, so take
// what the hard limit allows. Returns the soft limit in force afterwards.
std::size_t RaiseOpenFileLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1024;
  if (limit.rlim_cur < limit.rlim_max) {
    const rlim_t before = limit.rlim_cur;
    limit.rlim_cur = limit.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) limit.rlim_cur = before;
  }
  return limit.rlim_cur == RLIM_INFINITY ? std::size_t{1} << 20 : static_cast<std::size_t>(limit.rlim_cur);
}

}  // namespace

std::size_t PrepareProcess() {
  // A client gone away must cost an error code on write, not the process.
  std::signal(SIGPIPE, SIG_IGN);
  return RaiseOpenFileLimit();
}

std::size_t ProcessorsAvailable() {
#ifdef CPU_COUNT
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) return static_cast<std::size_t>(std::max(1, CPU_COUNT(&set)));
#endif
  return std::max(1u, std::thread::hardware_concurrency());
}

std::tm LocalTime(std::time_t time) {
  std::tm local{};
  localtime_r(&time, &local);
  return local;
}

}  // namespace kestrovia::server
