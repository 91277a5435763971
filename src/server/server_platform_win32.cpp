#include <time.h>

#include "server/server_platform.h"

namespace kestrovia::server {

// Windows raises no signal for a write to a closed socket, and sockets are
// handles with no per-process limit like POSIX's descriptor limit.
void PrepareProcess() {}

std::tm LocalTime(std::time_t time) {
  std::tm local{};
  localtime_s(&local, &time);
  return local;
}

}  // namespace kestrovia::server
