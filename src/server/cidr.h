#pragma once
// An address range such as 10.0.0.0/8 or fd00::/8, for --allow and --trust.
// IPv4 clients of a socket that listens on "::" come as IPv4-mapped IPv6
// addresses; they are compared as the IPv4 addresses they are.
#include <optional>
#include <string_view>

#include <asio/ip/address.hpp>

namespace kestrovia::server {

struct Cidr {
  asio::ip::address network;
  unsigned bits = 0;
  bool Contains(const asio::ip::address& address) const;
};

// "ADDRESS/BITS", or an address alone (all its bits); nothing when bad.
std::optional<Cidr> ParseCidr(std::string_view text);

// `address` with an IPv4-mapped IPv6 address made the IPv4 one.
asio::ip::address Unmapped(const asio::ip::address& address);

// The first `bits` of `address`, the rest zero.
asio::ip::address Network(const asio::ip::address& address, unsigned bits);

}  // namespace kestrovia::server
