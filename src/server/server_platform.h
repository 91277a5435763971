#pragma once
// What the server needs of the operating system beyond Asio: one file per
// system (server_platform_posix.cpp, server_platform_win32.cpp).
#include <ctime>

namespace kestrovia::server {

// Readies the process for serving many clients before the first socket
// opens.
void PrepareProcess();

// The local calendar time of `time`, thread-safe.
std::tm LocalTime(std::time_t time);

}  // namespace kestrovia::server
