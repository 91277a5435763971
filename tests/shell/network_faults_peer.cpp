// A chat server in a process of its own, for tests that kill it: listens on
// 127.0.0.1 with a system-chosen port, prints the port on a line of its own,
// takes one client, sends it the bytes given in hexadecimal as the only
// argument, and then waits until it is killed.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool DecodeHex(const std::string& hex, std::string& bytes) {
  if (hex.size() % 2 != 0) return false;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int high = HexDigit(hex[i]);
    const int low = HexDigit(hex[i + 1]);
    if (high < 0 || low < 0) return false;
    bytes.push_back(static_cast<char>(high * 16 + low));
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::string bytes;
  if (argc != 2 || !DecodeHex(argv[1], bytes)) {
    std::fprintf(stderr, "usage: %s HEX-BYTES\n", argv[0]);
    return 2;
  }
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = 0;
  // Another server may take the port over while the killed one's
  // connection is still winding down.
  const int reuse = 1;
  if (listener < 0 || setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse) != 0 ||
      inet_pton(AF_INET, "127.0.0.1", &address.sin_addr) != 1 ||
      bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || listen(listener, 1) != 0) {
    std::perror("listen");
    return 1;
  }
  socklen_t length = sizeof address;
  if (getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) return 1;
  std::printf("%u\n", static_cast<unsigned>(ntohs(address.sin_port)));
  std::fflush(stdout);

  const int client = accept(listener, nullptr, nullptr);
  if (client < 0) return 1;
  for (std::size_t sent = 0; sent < bytes.size();) {
    const ssize_t n = write(client, bytes.data() + sent, bytes.size() - sent);
    if (n <= 0) return 1;
    sent += static_cast<std::size_t>(n);
  }
  for (;;) pause();
}
