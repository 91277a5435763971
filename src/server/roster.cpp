/*
 * Keeps bare pointers to sessions in list order and by lookalike key, so a session must be removed
 * before it is destroyed.
 */
#include "server/roster.h"

#include <algorithm>

#include "server/nick_policy.h"

namespace kestrovia::server {

void Roster::Remove(Session& session) {
  std::erase(in_order_, &session);
  const auto& nick = session.User().nick;
  if (!nick) return;
  const auto owner = owners_.find(LookalikeKey(*nick));
  // Another session may have taken the key since; its entry must stay.
  if (owner != owners_.end() && owner->second == &session) owners_.erase(owner);
}

void Roster::SetNick(Session& session, const Bytes& shown) {
  auto& nick = session.User().nick;
  if (nick) {
    const auto owner = owners_.find(LookalikeKey(*nick));
    if (owner != owners_.end() && owner->second == &session) owners_.erase(owner);
  }
  // Replaces any other holder without asking; Owner() tells beforehand whether there is one.
  owners_[LookalikeKey(shown)] = &session;
  nick = shown;
}

Session* Roster::Owner(BytesView key) const {
  const auto owner = owners_.find(Bytes(key));
  return owner == owners_.end() ? nullptr : owner->second;
}

}  // namespace kestrovia::server
