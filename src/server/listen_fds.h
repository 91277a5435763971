#pragma once
// A listening socket handed over by the service manager (socket activation):
// LISTEN_PID names the process meant, LISTEN_FDS the number of descriptors
// passed from 3 on. The server takes exactly one listening TCP socket.
#include <sys/types.h>

#include <optional>
#include <string>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

namespace kestrovia::server {

inline constexpr int kFirstListenFd = 3;

struct InheritedListener {
  std::optional<int> fd;  // none: nothing was handed over to this process
  std::string error;      // not empty: something was, but it cannot be used
};

// The variables' meaning for the process `self`; null stands for unset.
InheritedListener ParseListenFds(const char* listen_pid, const char* listen_fds, pid_t self);

// Reads and removes the variables, so that no child process takes them for
// its own, and checks that the descriptor is a listening TCP socket.
InheritedListener TakeInheritedListener();

// An acceptor over the inherited descriptor, which it then owns.
asio::ip::tcp::acceptor AdoptListener(asio::io_context& io, int fd);

}  // namespace kestrovia::server
