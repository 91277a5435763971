#pragma once
// What the server needs of the operating system beyond Asio: one file per
// system (server_platform_posix.cpp, server_platform_win32.cpp).
#include <cstddef>
#include <ctime>

namespace kestrovia::server {

// Readies the process for serving many clients before the first socket
// opens; returns how many sockets it may then hold at once.
std::size_t PrepareProcess();

// Processors this process may run on (its affinity where the system has
// one, which a container's CPU set narrows), at least 1.
std::size_t ProcessorsAvailable();

// The local calendar time of `time`, thread-safe.
std::tm LocalTime(std::time_t time);

}  // namespace kestrovia::server
