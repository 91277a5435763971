#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>

#include "server/socket_options.h"

namespace kestrovia::server {

void SetDeadPeerTimeout(asio::ip::tcp::socket& socket, std::chrono::seconds timeout) {
  const int fd = socket.native_handle();
  const int total = static_cast<int>(std::max<std::chrono::seconds::rep>(timeout.count(), 2));
  // Half the time idle, then four probes spread over the other half.
  const int idle = std::max(1, total / 2);
  const int interval = std::max(1, (total - idle) / 4);
  const int probes = 4;
  const int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
#ifdef TCP_USER_TIMEOUT
  // Keepalive alone never fires while unacknowledged data is queued.
  const unsigned user_timeout_ms = static_cast<unsigned>(total) * 1000u;
  setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &user_timeout_ms, sizeof user_timeout_ms);
#endif
}

}  // namespace kestrovia::server
