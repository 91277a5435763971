#include "server/socket_options.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <asio/connect.hpp>
#include <asio/io_context.hpp>

namespace kestrovia::server {
namespace {

int IntOption(int fd, int level, int name) {
  int value = -1;
  socklen_t size = sizeof value;
  getsockopt(fd, level, name, &value, &size);
  return value;
}

// On a real accepted loopback connection: probes start after half the time,
// and unacknowledged data gives up after all of it.
TEST(SocketOptions, DeadPeerTimeoutSetsKeepaliveAndUserTimeout) {
  asio::io_context io;
  asio::ip::tcp::acceptor acceptor(io, asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  asio::ip::tcp::socket client(io);
  client.connect(acceptor.local_endpoint());
  asio::ip::tcp::socket accepted = acceptor.accept();

  SetDeadPeerTimeout(accepted, std::chrono::seconds(120));
  const int fd = accepted.native_handle();
  EXPECT_EQ(IntOption(fd, SOL_SOCKET, SO_KEEPALIVE), 1);
  const int idle = IntOption(fd, IPPROTO_TCP, TCP_KEEPIDLE);
  const int interval = IntOption(fd, IPPROTO_TCP, TCP_KEEPINTVL);
  const int probes = IntOption(fd, IPPROTO_TCP, TCP_KEEPCNT);
  EXPECT_EQ(idle, 60);
  EXPECT_LE(idle + interval * probes, 120);
  EXPECT_GE(idle + interval * probes, 100);
  EXPECT_EQ(IntOption(fd, IPPROTO_TCP, TCP_USER_TIMEOUT), 120000);

  SetDeadPeerTimeout(accepted, std::chrono::seconds(0));  // clamped, never "no timeout"
  EXPECT_GE(IntOption(fd, IPPROTO_TCP, TCP_KEEPIDLE), 1);
}

}  // namespace
}  // namespace kestrovia::server
