/*
 * Parses address ranges and tests addresses against them, for IPv4 and IPv6 alike. ParseCidr
 * stores a network already masked to its bits, and Contains masks the address in the same way, so
 * that one equality test decides. Both turn an IPv4-mapped address into plain IPv4 before masking.
 */
#include "server/cidr.h"

#include <charconv>
#include <string>

namespace kestrovia::server {
namespace {

template <typename Bytes>
Bytes Masked(Bytes bytes, unsigned bits) {
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // How many leading bits of byte i stay. With bits = 12 the bytes keep 8, 4 and then 0 bits:
    // 0xFF00 shifted right by that leaves 0xFF, 0xF0 and 0x00 in the low byte.
    const unsigned keep = bits >= 8 * (i + 1) ? 8 : (bits > 8 * i ? bits - 8 * static_cast<unsigned>(i) : 0);
    bytes[i] = static_cast<unsigned char>(bytes[i] & (0xFF00u >> keep));
  }
  return bytes;
}

}  // namespace

asio::ip::address Unmapped(const asio::ip::address& address) {
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    return asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
  }
  return address;
}

asio::ip::address Network(const asio::ip::address& address, unsigned bits) {
  if (address.is_v4()) return asio::ip::address_v4(Masked(address.to_v4().to_bytes(), bits));
  return asio::ip::address_v6(Masked(address.to_v6().to_bytes(), bits));
}

bool Cidr::Contains(const asio::ip::address& address) const {
  const asio::ip::address plain = Unmapped(address);
  // `network` must have no bit set past `bits`, as ParseCidr ensures; otherwise no address would
  // match.
  return plain.is_v4() == network.is_v4() && Network(plain, bits) == network;
}

std::optional<Cidr> ParseCidr(std::string_view text) {
  const auto slash = text.find('/');
  asio::error_code error;
  const asio::ip::address address = asio::ip::make_address(std::string(text.substr(0, slash)), error);
  if (error) return std::nullopt;
  const unsigned most = address.is_v4() ? 32 : 128;
  unsigned bits = most;
  if (slash != std::string_view::npos) {
    const std::string_view digits = text.substr(slash + 1);
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), bits);
    if (digits.empty() || digits.size() > 3 || ec != std::errc{} || end != digits.data() + digits.size() ||
        bits > most) {
      return std::nullopt;
    }
  }
  const asio::ip::address plain = Unmapped(address);
  if (plain.is_v4() && address.is_v6()) bits = bits >= 96 ? bits - 96 : 0;
  return Cidr{Network(plain, bits), bits};
}

}  // namespace kestrovia::server
