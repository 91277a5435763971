#pragma once
// Per-connection socket settings that differ between systems.
#include <chrono>

#include <asio/ip/tcp.hpp>

namespace kestrovia::server {

// A peer that vanishes without FIN or RST (cable pulled, machine off) is
// noticed within about `timeout`: keepalive probes while the line is idle,
// and a limit on how long sent data may stay unacknowledged. Best effort:
// a setting the system lacks is skipped.
void SetDeadPeerTimeout(asio::ip::tcp::socket& socket, std::chrono::seconds timeout);

}  // namespace kestrovia::server
