#pragma once
// The server's log: one line per event on a stream (standard error).
#include <cstdio>
#include <string>
#include <string_view>

#include "protocol/bytes.h"

namespace kestrovia::server {

class Log {
 public:
  explicit Log(std::FILE* out) : out_(out) {}
  // Prefixes the local time and writes the line with one write, so that
  // lines stay whole when several processes share the stream.
  void Line(std::string_view text);

 private:
  std::FILE* out_;
};

// A nick (Windows-1250 bytes) as UTF-8 for the log, with control bytes shown
// as \xNN so that a nick cannot forge or break log lines, and cut after
// kPrintableBytes bytes (limits.h; marked with "...") so that it cannot
// flood the log.
std::string Printable(BytesView nick);

}  // namespace kestrovia::server
