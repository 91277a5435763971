#pragma once
// What the server needs of the operating system beyond Asio: one file per
// system (server_platform_posix.cpp, server_platform_win32.cpp).
#include <cstddef>
#include <ctime>

namespace kestrovia::server {

// Readies the process for serving many clients before the first socket
// opens; returns how many sockets it may then hold at once.
std::size_t PrepareProcess();

// The local calendar time of `time`, thread-safe.
std::tm LocalTime(std::time_t time);

}  // namespace kestrovia::server
