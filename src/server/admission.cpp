/*
 * Decides whether a newcomer comes in and which unidentified connection, if any, gives way to it.
 * Admit tests the allowed ranges, then the connect pace and the caps from the single address out
 * to the totals, and picks at most one connection to drop. An unidentified id stands in several
 * indexes at once, by id, address, prefix and total, and busiest_ ranks the prefixes by count.
 * Admit, Identified and Forget must change these together, or the caps would count connections
 * that are gone.
 */
#include "server/admission.h"

#include <algorithm>

#include "server/cidr.h"

namespace kestrovia::server {
namespace {

bool InAny(const std::vector<Cidr>& ranges, const asio::ip::address& address) {
  return std::any_of(ranges.begin(), ranges.end(), [&](const Cidr& range) { return range.Contains(address); });
}

bool AtCap(std::size_t count, std::size_t cap) { return cap != 0 && count >= cap; }

}  // namespace

asio::ip::address SharedPrefix(const asio::ip::address& peer) {
  const asio::ip::address address = Unmapped(peer);
  return Network(address, address.is_v4() ? kIpv4PrefixBits : kIpv6PrefixBits);
}

std::size_t Admission::PrefixCap(const asio::ip::address& address) const {
  return address.is_v4() ? limits_.max_unidentified_per_24 : limits_.max_unidentified_per_64;
}

std::optional<std::uint64_t> Admission::Oldest(const Ids& ids) const {
  if (ids.empty()) return std::nullopt;
  return *ids.begin();
}

std::optional<std::uint64_t> Admission::OldestOfTheBusiestAddress(const Ids& ids) const {
  // A prefix's cap is small (64 by default): counting its addresses is cheap.
  std::unordered_map<asio::ip::address, std::size_t> held;
  std::size_t most = 0;
  for (const std::uint64_t id : ids) most = std::max(most, ++held[connections_.at(id).address]);
  if (most < 2) return Oldest(ids);
  // Ids come in ascending order, so the first match is the oldest. With ids 3 from A and 5 and 7
  // from B, most is 2 and 5 is returned, although 3 is older.
  for (const std::uint64_t id : ids) {
    if (held[connections_.at(id).address] == most) return id;
  }
  return Oldest(ids);
}

std::optional<std::uint64_t> Admission::OldestOfTheBusiestPrefix() const {
  // Pairs sort by count first, so the last one is a prefix with the highest count.
  if (busiest_.empty() || busiest_.rbegin()->first < 2) return Oldest(unidentified_);
  return Oldest(prefixes_.at(busiest_.rbegin()->second));
}

void Admission::AddToPrefix(const asio::ip::address& prefix, std::uint64_t id) {
  Ids& ids = prefixes_[prefix];
  // The count is part of the key, so the old pair must go before the set grows: from two ids to
  // three, {2, prefix} is replaced by {3, prefix}.
  if (!ids.empty()) busiest_.erase({ids.size(), prefix});
  ids.insert(id);
  busiest_.emplace(ids.size(), prefix);
}

void Admission::RemoveFromPrefix(const asio::ip::address& prefix, std::uint64_t id) {
  const auto found = prefixes_.find(prefix);
  // Forget also comes here for identified connections, whose id has already left the prefix.
  if (found == prefixes_.end() || !found->second.contains(id)) return;
  busiest_.erase({found->second.size(), prefix});
  found->second.erase(id);
  if (found->second.empty()) {
    prefixes_.erase(found);
  } else {
    busiest_.emplace(found->second.size(), prefix);
  }
}

Admission::Decision Admission::Admit(std::uint64_t id, const asio::ip::address& peer, Clock::time_point now) {
  const asio::ip::address address = Unmapped(peer);
  // Tested before addresses_ is touched, so a host outside the ranges leaves no entry behind.
  if (!limits_.allowed.empty() && !InAny(limits_.allowed, address)) {
    return {.refusal = "not in an allowed range"};
  }
  const bool trusted = InAny(limits_.trusted, address);
  const asio::ip::address prefix = SharedPrefix(address);
  // This reference outlives the Forget below, which lowers counts but leaves the entry in
  // addresses_; only Sweep erases there.
  PerAddress& here = addresses_.try_emplace(address, limits_, now).first->second;
  const auto found = prefixes_.find(prefix);
  const std::size_t in_prefix = found == prefixes_.end() ? 0 : found->second.size();
  std::optional<std::uint64_t> room;
  if (!trusted) {
    if (!here.connects.TryTake(now)) {
      return {.refusal = "connecting too often",
              .notice = u"Z vaší adresy přichází příliš mnoho spojení najednou; připojte se znovu za chvíli."};
    }
    if (AtCap(here.connections, limits_.max_clients_per_address)) {
      // Only an unidentified connection can give way; when everybody at this address has
      // identified, the newcomer is refused.
      room = Oldest(here.unidentified);
      if (!room) {
        return {.refusal = "too many connections from this address",
                .notice = u"Z vaší adresy je připojeno příliš mnoho uživatelů; server další nepřijme."};
      }
    }
    // The narrowest cap that is full gives the connection that makes room:
    // closing it brings every wider count down too.
    if (!room && AtCap(here.unidentified.size(), limits_.max_unidentified_per_address)) {
      room = Oldest(here.unidentified);
    }
    // When found is end(), in_prefix is 0 and no cap is reached, so found is not dereferenced.
    if (!room && AtCap(in_prefix, PrefixCap(address))) room = OldestOfTheBusiestAddress(found->second);
  }
  if (!room && AtCap(connections_.size(), limits_.max_clients)) {
    room = OldestOfTheBusiestPrefix();
    if (!room) return {.refusal = "server full", .notice = u"Server je plný; připojte se znovu později."};
  }
  if (!room && AtCap(unidentified_.size(), limits_.max_unidentified)) room = OldestOfTheBusiestPrefix();
  // Dropped from the counts before the newcomer is added, so a full total stays at its cap instead
  // of passing it.
  if (room) Forget(*room);
  connections_.emplace(id, Connection{address, prefix, false});
  ++here.connections;
  here.unidentified.insert(id);
  AddToPrefix(prefix, id);
  unidentified_.insert(id);
  return {.make_room_of = room};
}

void Admission::Identified(std::uint64_t id) {
  const auto it = connections_.find(id);
  if (it == connections_.end() || it->second.identified) return;
  it->second.identified = true;
  addresses_.at(it->second.address).unidentified.erase(id);
  RemoveFromPrefix(it->second.prefix, id);
  unidentified_.erase(id);
}

void Admission::Left(std::uint64_t id) { Forget(id); }

void Admission::Forget(std::uint64_t id) {
  const auto it = connections_.find(id);
  if (it == connections_.end()) return;
  // The entry is there: Sweep keeps every address that still has connections.
  PerAddress& here = addresses_.at(it->second.address);
  --here.connections;
  here.unidentified.erase(id);
  RemoveFromPrefix(it->second.prefix, id);
  unidentified_.erase(id);
  connections_.erase(it);
}

void Admission::Sweep(Clock::time_point now) {
  // An address with a partly spent budget stays, since erasing it would forget how fast it has
  // been connecting.
  std::erase_if(addresses_,
                [now](const auto& item) { return item.second.connections == 0 && item.second.connects.Full(now); });
}

}  // namespace kestrovia::server
