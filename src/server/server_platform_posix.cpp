#include <sys/resource.h>

#include <csignal>

#include "server/server_platform.h"

namespace kestrovia::server {

namespace {

// Each client holds a descriptor, and the usual soft limit of 1024 exists
// for programs that still use select(). The event loop uses epoll, so take
// what the hard limit allows.
void RaiseOpenFileLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);
}

}  // namespace

void PrepareProcess() {
  // A client gone away must cost an error code on write, not the process.
  std::signal(SIGPIPE, SIG_IGN);
  RaiseOpenFileLimit();
}

std::tm LocalTime(std::time_t time) {
  std::tm local{};
  localtime_r(&time, &local);
  return local;
}

}  // namespace kestrovia::server
