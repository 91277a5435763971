/*
 * Finds out whether this process was started with a listening socket already open and turns it
 * into an acceptor. TakeInheritedListener lets ParseListenFds judge the environment, clears it,
 * then asks the kernel what the descriptor really is; AdoptListener wraps one that passed. A
 * result with neither descriptor nor error leaves the caller to open its own socket.
 */
#include "server/listen_fds.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <system_error>

namespace kestrovia::server {
namespace {

std::optional<long> ParseNumber(std::string_view text) {
  long value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be the number: "1x", " 1" and a value too large for a long give none. A
  // minus sign does parse, hence the separate check for a negative count.
  if (text.empty() || ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

int SocketOption(int fd, int level, int name) {
  int value = 0;
  socklen_t size = sizeof value;
  if (getsockopt(fd, level, name, &value, &size) != 0) return -1;
  return value;
}

sa_family_t Family(int fd) {
  sockaddr_storage address{};
  socklen_t size = sizeof address;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) return AF_UNSPEC;
  return address.ss_family;
}

}  // namespace

InheritedListener ParseListenFds(const char* listen_pid, const char* listen_fds, pid_t self) {
  InheritedListener result;
  if (!listen_pid || !listen_fds) return result;
  // Variables inherited from a parent that was activated are not ours.
  const auto pid = ParseNumber(listen_pid);
  if (!pid || *pid != self) return result;
  const auto count = ParseNumber(listen_fds);
  if (!count || *count < 0) {
    result.error = "LISTEN_FDS='" + std::string(listen_fds) + "' is not a number of sockets";
  } else if (*count > 1) {
    result.error = "expected one socket from the service manager, got " + std::to_string(*count);
  } else if (*count == 1) {
    result.fd = kFirstListenFd;
  }
  return result;
}

InheritedListener TakeInheritedListener() {
  InheritedListener result = ParseListenFds(std::getenv("LISTEN_PID"), std::getenv("LISTEN_FDS"), getpid());
  // Comes after the parse, which reads the strings getenv points to, and before the early return,
  // so variables meant for another process go as well.
  unsetenv("LISTEN_PID");
  unsetenv("LISTEN_FDS");
  unsetenv("LISTEN_FDNAMES");
  if (!result.fd) return result;
  const int fd = *result.fd;
  const sa_family_t family = Family(fd);
  if (SocketOption(fd, SOL_SOCKET, SO_TYPE) != SOCK_STREAM || SocketOption(fd, SOL_SOCKET, SO_ACCEPTCONN) != 1 ||
      (family != AF_INET && family != AF_INET6)) {
    result.fd.reset();
    result.error = "descriptor " + std::to_string(fd) + " from the service manager is not a listening TCP socket";
    return result;
  }
  // The socket could only arrive through exec without this flag; set now, it stays out of programs
  // started later.
  fcntl(fd, F_SETFD, FD_CLOEXEC);
  return result;
}

asio::ip::tcp::acceptor AdoptListener(asio::io_context& io, int fd) {
  const auto protocol = Family(fd) == AF_INET6 ? asio::ip::tcp::v6() : asio::ip::tcp::v4();
  return asio::ip::tcp::acceptor(io, protocol, fd);
}

}  // namespace kestrovia::server
