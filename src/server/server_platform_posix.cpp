#include <sys/resource.h>

#include <csignal>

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

std::tm LocalTime(std::time_t time) {
  std::tm local{};
  localtime_r(&time, &local);
  return local;
}

}  // namespace kestrovia::server
