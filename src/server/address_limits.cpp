/*
 * Counts connections per address and in total, and refuses a newcomer that would go past a cap.
 * Admit counts it as connected and unidentified; Identified takes back the second count, and
 * Disconnected whatever is still held, so each admitted connection needs its Disconnected call,
 * with the right flag.
 */
#include "server/address_limits.h"

namespace kestrovia::server {

std::string_view AddressLimits::Admit(const asio::ip::address& address, std::size_t sessions,
                                      TokenBucket::Clock::time_point now) {
  if (limits_.max_clients != 0 && sessions >= limits_.max_clients) return "server full";
  if (limits_.max_unidentified != 0 && unidentified_ >= limits_.max_unidentified) {
    return "too many unidentified connections";
  }
  // An address seen before keeps its counts and its spent connect budget; a new entry is built
  // only for a new one.
  PerAddress& entry = addresses_.try_emplace(address, limits_, now).first->second;
  if (limits_.max_clients_per_address != 0 && entry.connections >= limits_.max_clients_per_address) {
    return "too many connections from this address";
  }
  if (limits_.max_unidentified_per_address != 0 && entry.unidentified >= limits_.max_unidentified_per_address) {
    return "too many unidentified connections from this address";
  }
  // The token is taken last, so a newcomer refused by a cap does not spend the connect budget.
  if (!entry.connects.TryTake(now)) return "connecting too often";
  ++entry.connections;
  ++entry.unidentified;
  ++unidentified_;
  return {};
}

void AddressLimits::Identified(const asio::ip::address& address) {
  const auto it = addresses_.find(address);
  if (it == addresses_.end() || it->second.unidentified == 0) return;
  --it->second.unidentified;
  --unidentified_;
}

void AddressLimits::Disconnected(const asio::ip::address& address, bool identified) {
  const auto it = addresses_.find(address);
  if (it == addresses_.end()) return;
  if (it->second.connections > 0) --it->second.connections;
  // After Identified the unidentified count is already down; lowering it again would take away
  // another connection's share.
  if (!identified && it->second.unidentified > 0) {
    --it->second.unidentified;
    --unidentified_;
  }
}

void AddressLimits::Sweep(TokenBucket::Clock::time_point now) {
  std::erase_if(addresses_,
                [now](const auto& item) { return item.second.connections == 0 && item.second.connects.Full(now); });
}

}  // namespace kestrovia::server
