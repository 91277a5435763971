#include <time.h>

#include <algorithm>
#include <thread>

#include "server/server_platform.h"

namespace kestrovia::server {

// Windows raises no signal for a write to a closed socket, and sockets are
// handles with no per-process limit like POSIX's descriptor limit: what
// bounds them is memory, so the count stays one a LAN chat never reaches.
std::size_t PrepareProcess() { return std::size_t{1} << 14; }

std::size_t ProcessorsAvailable() { return std::max(1u, std::thread::hardware_concurrency()); }

std::tm LocalTime(std::time_t time) {
  std::tm local{};
  localtime_s(&local, &time);
  return local;
}

}  // namespace kestrovia::server
