#include <stdexcept>

#include "server/listen_fds.h"

namespace kestrovia::server {

// No service manager hands sockets over on Windows: the server always opens
// its own.
InheritedListener TakeInheritedListener() { return {}; }

asio::ip::tcp::acceptor AdoptListener(asio::io_context&, int) {
  throw std::logic_error("no inherited listening socket on this system");
}

}  // namespace kestrovia::server
