#pragma once
// Who is identified: the sessions in the order they first identified (the
// user list's order) and which session holds which nick, by its lookalike
// key (nick_policy.h), so that nicks that look alike have one owner.
#include <unordered_map>
#include <vector>

#include "protocol/bytes.h"
#include "server/session.h"

namespace kestrovia::server {

class Roster {
 public:
  const std::vector<Session*>& InOrder() const { return in_order_; }

  // A session that has just identified goes to the end of the list.
  void Add(Session& session) { in_order_.push_back(&session); }
  // Takes `session` and its nick off the list (when it was on it).
  void Remove(Session& session);
  // Gives `session` the nick `shown`, freeing the one it had.
  void SetNick(Session& session, const Bytes& shown);
  // The session holding the nick with this lookalike key, or none.
  Session* Owner(BytesView key) const;

 private:
  std::vector<Session*> in_order_;
  std::unordered_map<Bytes, Session*> owners_;
};

}  // namespace kestrovia::server
