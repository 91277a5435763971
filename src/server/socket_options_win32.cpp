// Winsock first: the other two build on it.
#include <winsock2.h>

#include <mstcpip.h>
#include <ws2tcpip.h>

#include <algorithm>

#include "server/socket_options.h"

// How long sent data may stay unacknowledged before the connection is given
// up, in seconds; older MinGW headers lack the name.
#ifndef TCP_MAXRT
#define TCP_MAXRT 5
#endif

namespace kestrovia::server {

void SetDeadPeerTimeout(asio::ip::tcp::socket& socket, std::chrono::seconds timeout) {
  const SOCKET handle = socket.native_handle();
  const auto total = std::max<std::chrono::seconds::rep>(timeout.count(), 2);
  // Half the time idle, then probes spread over the other half (Windows
  // sends ten before it gives up).
  const auto idle = std::max<std::chrono::seconds::rep>(1, total / 2);
  tcp_keepalive keepalive{};
  keepalive.onoff = 1;
  keepalive.keepalivetime = static_cast<ULONG>(idle * 1000);
  keepalive.keepaliveinterval = static_cast<ULONG>(std::max<std::chrono::seconds::rep>(1, (total - idle) * 100));
  DWORD returned = 0;
  WSAIoctl(handle, SIO_KEEPALIVE_VALS, &keepalive, sizeof keepalive, nullptr, 0, &returned, nullptr, nullptr);
  // Keepalive alone never fires while unacknowledged data is queued.
  const DWORD max_retransmit_s = static_cast<DWORD>(total);
  setsockopt(handle, IPPROTO_TCP, TCP_MAXRT, reinterpret_cast<const char*>(&max_retransmit_s), sizeof max_retransmit_s);
}

}  // namespace kestrovia::server
