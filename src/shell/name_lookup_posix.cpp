/*
 * Blocks on the system resolver for IPv4 and IPv6 addresses and returns them as numeric text, in
 * the order received.
 */
#include <netdb.h>
#include <sys/socket.h>

#include "name_lookup.h"

namespace kestrovia {

std::vector<std::string> ResolveHostNumerically(const std::string& ace_name) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // Without a socket type, getaddrinfo may list the same address once for each type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  std::vector<std::string> texts;
  if (getaddrinfo(ace_name.c_str(), nullptr, &hints, &found) != 0) return texts;
  for (const addrinfo* entry = found; entry; entry = entry->ai_next) {
    char text[NI_MAXHOST];
    if (getnameinfo(entry->ai_addr, entry->ai_addrlen, text, sizeof text, nullptr, 0, NI_NUMERICHOST) == 0)
      texts.emplace_back(text);
  }
  freeaddrinfo(found);
  return texts;
}

}  // namespace kestrovia
