/*
 * Resolves a name through Winsock on the calling thread, with its own WSAStartup and WSACleanup
 * around the lookup.
 */
#include <winsock2.h>
#include <ws2tcpip.h>

#include "name_lookup.h"

namespace kestrovia {

std::vector<std::string> ResolveHostNumerically(const std::string& ace_name) {
  // Counted by the system: harmless beside Qt's own start-up of the sockets.
  WSADATA data;
  if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return {};
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  std::vector<std::string> texts;
  if (getaddrinfo(ace_name.c_str(), nullptr, &hints, &found) == 0) {
    for (const addrinfo* entry = found; entry; entry = entry->ai_next) {
      char text[NI_MAXHOST];
      if (getnameinfo(entry->ai_addr, static_cast<socklen_t>(entry->ai_addrlen), text, sizeof text, nullptr, 0,
                      NI_NUMERICHOST) == 0)
        texts.emplace_back(text);
    }
    freeaddrinfo(found);
  }
  // Reached whether or not the lookup succeeded, to balance the start-up; the early return skips
  // it because a failed WSAStartup adds no count.
  WSACleanup();
  return texts;
}

}  // namespace kestrovia
