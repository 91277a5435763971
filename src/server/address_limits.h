#pragma once
// The caps that keep one host from locking everybody else out: connections
// and unidentified connections per address, the pace of new connections per
// address, and the totals.
#include <chrono>
#include <cstddef>
#include <string_view>
#include <unordered_map>

#include <asio/ip/address.hpp>

#include "server/limits.h"
#include "server/token_bucket.h"

namespace kestrovia::server {

class AddressLimits {
 public:
  explicit AddressLimits(const Limits& limits) : limits_(limits) {}

  // Why a new connection from `address` is refused, or an empty text when it
  // may come in (and is then counted as connected and unidentified).
  std::string_view Admit(const asio::ip::address& address, std::size_t sessions, TokenBucket::Clock::time_point now);
  void Identified(const asio::ip::address& address);
  void Disconnected(const asio::ip::address& address, bool identified);
  // Forgets addresses with no connection and a full connect budget.
  void Sweep(TokenBucket::Clock::time_point now);

  std::size_t Unidentified() const { return unidentified_; }

 private:
  struct PerAddress {
    explicit PerAddress(const Limits& limits, TokenBucket::Clock::time_point now)
        : connects(limits.connects_per_second_per_address, limits.connect_burst_per_address, now) {}
    std::size_t connections = 0;
    std::size_t unidentified = 0;
    TokenBucket connects;
  };

  const Limits& limits_;
  std::unordered_map<asio::ip::address, PerAddress> addresses_;
  std::size_t unidentified_ = 0;
};

}  // namespace kestrovia::server
