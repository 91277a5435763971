#pragma once
// Log lines about events that a hostile host can repeat at will (refused
// connections, say): at most `burst` a second, the next one counting those
// left out, so that nobody can fill the disk through the log.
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
  ThrottledLog(Log& log, std::string more_before, std::string more_after, std::size_t burst = 1)
      : log_(log), more_before_(std::move(more_before)), more_after_(std::move(more_after)), burst_(burst) {}

  void Line(const std::string& text, Clock::time_point now) {
    if (now - second_started_ >= kThrottledLogInterval) {
      second_started_ = now;
      in_this_second_ = 0;
    }
    if (in_this_second_ >= burst_) {
      ++left_out_;
      return;
    }
    ++in_this_second_;
    std::string line = text;
    if (left_out_ > 0) line += " (and " + std::to_string(left_out_) + " more before)";
    log_.Line(line);
    left_out_ = 0;
    logged_at_ = now;
  }
  // Writes the count of lines left out once their second is over, or at
  // once when `now` is the end (the server stopping).
  void Flush(Clock::time_point now, bool end = false) {
    if (left_out_ == 0 || (!end && now - logged_at_ < kThrottledLogInterval)) return;
    log_.Line(more_before_ + std::to_string(left_out_) + more_after_);
    left_out_ = 0;
    logged_at_ = now;
  }

 private:
  Log& log_;
  std::string more_before_;
  std::string more_after_;
  std::size_t burst_;
  std::size_t left_out_ = 0;
  std::size_t in_this_second_ = 0;
  Clock::time_point second_started_{};
  Clock::time_point logged_at_{};
};

}  // namespace kestrovia::server
