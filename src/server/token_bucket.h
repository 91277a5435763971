#pragma once
// A budget that refills at a steady rate up to a burst: the usual way to let
// a person type freely while holding a script to a pace.
#include <algorithm>
#include <chrono>
#include <cstddef>

namespace kestrovia::server {

class TokenBucket {
 public:
  using Clock = std::chrono::steady_clock;

  // `per_second` 0: unlimited.
  TokenBucket(std::size_t per_second, std::size_t burst, Clock::time_point now)
      : per_second_(static_cast<double>(per_second)),
        burst_(static_cast<double>(std::max<std::size_t>(burst, 1))),
        tokens_(burst_),
        updated_(now) {}

  // Takes `cost` tokens when there are that many (or the bucket is full, so
  // that a cost above the burst is not refused for ever).
  bool TryTake(Clock::time_point now, double cost = 1) {
    if (per_second_ == 0) return true;
    Refill(now);
    if (tokens_ < std::min(cost, burst_)) return false;
    tokens_ -= cost;
    return true;
  }

  // When `cost` tokens are there (now when they are).
  Clock::time_point NextToken(Clock::time_point now, double cost = 1) {
    if (per_second_ == 0) return now;
    Refill(now);
    const double wanted = std::min(cost, burst_);
    if (tokens_ >= wanted) return now;
    const auto wait = std::chrono::duration<double>((wanted - tokens_) / per_second_);
    return now + std::chrono::ceil<Clock::duration>(wait);
  }

  bool Full(Clock::time_point now) const {
    if (per_second_ == 0) return true;
    return tokens_ + std::chrono::duration<double>(now - updated_).count() * per_second_ >= burst_;
  }

 private:
  void Refill(Clock::time_point now) {
    const double elapsed = std::chrono::duration<double>(now - updated_).count();
    if (elapsed > 0) tokens_ = std::min(burst_, tokens_ + elapsed * per_second_);
    updated_ = now;
  }

  double per_second_;
  double burst_;
  double tokens_;
  Clock::time_point updated_;
};

}  // namespace kestrovia::server
