#pragma once
// Log lines about events that a hostile host can repeat at will (refused
// connections, say): at most one a second, the next one counting those left
// out, so that nobody can fill the disk through the log.
#include <chrono>
#include <cstddef>
#include <string>

#include "server/limits.h"
#include "server/log.h"

namespace kestrovia::server {

class ThrottledLog {
 public:
  using Clock = std::chrono::steady_clock;
  // `more` words the count of lines left out: "refused N more connections".
  ThrottledLog(Log& log, std::string more_before, std::string more_after)
      : log_(log), more_before_(std::move(more_before)), more_after_(std::move(more_after)) {}

  void Line(const std::string& text, Clock::time_point now) {
    if (now - logged_at_ < kThrottledLogInterval) {
      ++left_out_;
      return;
    }
    std::string line = text;
    if (left_out_ > 0) line += " (and " + std::to_string(left_out_) + " more before)";
    log_.Line(line);
    left_out_ = 0;
    logged_at_ = now;
  }
  // Writes the count of lines left out once their second is over.
  void Flush(Clock::time_point now) {
    if (left_out_ == 0 || now - logged_at_ < kThrottledLogInterval) return;
    log_.Line(more_before_ + std::to_string(left_out_) + more_after_);
    left_out_ = 0;
    logged_at_ = now;
  }

 private:
  Log& log_;
  std::string more_before_;
  std::string more_after_;
  std::size_t left_out_ = 0;
  Clock::time_point logged_at_{};
};

}  // namespace kestrovia::server
