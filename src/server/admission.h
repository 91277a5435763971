#pragma once
// Who may come in: the caps that keep one host, one subnet or one crowd
// from locking everybody else out. Connections that have not identified are
// capped per address, per IPv4 /24, per IPv6 /64 and in total; a newcomer
// beyond one of those caps is let in all the same, and the oldest
// unidentified connection within that cap is closed to make room: a chat
// program identifies within a round trip, so the oldest silent one is the
// least likely to be a person (under the total caps, the oldest of the
// busiest prefix: a flood comes from prefixes that hold many). Connections per address (identified ones
// too), new connections per address and the total are refused beyond
// their caps when nobody unidentified can make room. Trusted ranges skip
// the caps per address and per prefix; when allowed ranges are given,
// nobody else may connect.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>

#include <asio/ip/address.hpp>

#include "server/limits.h"
#include "server/token_bucket.h"

namespace kestrovia::server {

// The prefix whose connections are counted together: the /24 of an IPv4
// address, the /64 of an IPv6 one.
asio::ip::address SharedPrefix(const asio::ip::address& peer);

class Admission {
 public:
  using Clock = TokenBucket::Clock;
  explicit Admission(const Limits& limits) : limits_(limits) {}

  struct Decision {
    // Why the newcomer is refused, for the log; empty when it is let in
    // (and is then counted as connected and unidentified).
    std::string_view refusal = {};
    // What the newcomer is told of it (in Czech, Windows-1250); nothing for
    // a host outside the allowed ranges.
    std::u16string_view notice = {};
    // The unidentified connection that makes room for it, already no longer
    // counted here: the caller closes it.
    std::optional<std::uint64_t> make_room_of = std::nullopt;
  };
  Decision Admit(std::uint64_t id, const asio::ip::address& address, Clock::time_point now);
  void Identified(std::uint64_t id);
  // A connection ended (nothing when it made room before).
  void Left(std::uint64_t id);
  // Forgets addresses with no connection and a full connect budget.
  void Sweep(Clock::time_point now);

  std::size_t Connections() const { return connections_.size(); }
  std::size_t Unidentified() const { return unidentified_.size(); }

 private:
  // Ids grow with time, so the first of a set is the oldest connection.
  using Ids = std::set<std::uint64_t>;
  struct PerAddress {
    PerAddress(const Limits& limits, Clock::time_point now)
        : connects(limits.connects_per_second_per_address, limits.connect_burst_per_address, now) {}
    std::size_t connections = 0;
    Ids unidentified;
    TokenBucket connects;
  };
  struct Connection {
    asio::ip::address address;
    asio::ip::address prefix;
    bool identified = false;
  };

  std::size_t PrefixCap(const asio::ip::address& address) const;
  std::optional<std::uint64_t> Oldest(const Ids& ids) const;
  // The unidentified connection of a full prefix that makes room: the oldest
  // of the address that holds the most of `ids`, so that a crowd in a
  // newcomer's own /24 or /64, a few connections an address, pushes out its
  // own before a newcomer with one; the oldest when no address holds two.
  std::optional<std::uint64_t> OldestOfTheBusiestAddress(const Ids& ids) const;
  // The unidentified connection that makes room under a total cap: the
  // oldest of the prefix that holds the most of them, so that a flood from
  // many prefixes, each below its own cap, pushes out its own connections
  // before a newcomer alone in its prefix; the oldest of all when no prefix
  // holds more than one.
  std::optional<std::uint64_t> OldestOfTheBusiestPrefix() const;
  void AddToPrefix(const asio::ip::address& prefix, std::uint64_t id);
  void RemoveFromPrefix(const asio::ip::address& prefix, std::uint64_t id);
  void Forget(std::uint64_t id);

  const Limits& limits_;
  std::unordered_map<std::uint64_t, Connection> connections_;
  std::unordered_map<asio::ip::address, PerAddress> addresses_;
  std::unordered_map<asio::ip::address, Ids> prefixes_;
  // Each prefix of prefixes_ by its count of unidentified connections.
  std::set<std::pair<std::size_t, asio::ip::address>> busiest_;
  Ids unidentified_;
};

}  // namespace kestrovia::server
