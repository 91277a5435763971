/*
 * Sends the user list by version number: a roster change raises the version, the shared message is
 * rebuilt when it lags behind, and a session already sent that version is skipped. One timer at a
 * time carries the changes to everybody, and each round sets the earliest start of the next.
 */
#include "server/user_list_broadcaster.h"

#include <algorithm>

#include "protocol/codec.h"

namespace kestrovia::server {
UserListBroadcaster::UserListBroadcaster(asio::io_context& io, const Limits& limits,
                                         const std::vector<Session*>& roster, std::shared_ptr<OutputBudget> budget)
    : limits_(limits), roster_(roster), budget_(std::move(budget)), timer_(io) {}

void UserListBroadcaster::Stop() {
  stopping_ = true;
  timer_.cancel();
}

const SharedMessage& UserListBroadcaster::Current() {
  if (list_version_ != roster_version_ || !list_) {
    std::vector<BytesView> nicks;
    nicks.reserve(roster_.size());
    for (const Session* session : roster_) {
      if (session->IsOpen()) nicks.emplace_back(*session->User().nick);
    }
    list_ = MakeSharedMessage(BuildUserList(nicks), budget_);
    list_version_ = roster_version_;
  }
  return list_;
}

void UserListBroadcaster::SendNow(Session& session) {
  session.SendUserList(Current());
  // Read after Current(), which may just have raised it; the next round then skips this session
  // unless the roster changes again.
  session.User().list_version = list_version_;
}

void UserListBroadcaster::Changed() {
  ++roster_version_;
  // A timer already pending will build its list from the version just raised, so this change is
  // not lost.
  if (scheduled_ || stopping_) return;
  scheduled_ = true;
  // Changes that come together share one list.
  timer_.expires_at(std::max(Clock::now(), next_list_at_));
  timer_.async_wait([this](const asio::error_code& error) {
    // Cleared on cancellation too, and before sending, so that a later change can set the timer
    // again.
    scheduled_ = false;
    if (!error) SendToEverybody();
  });
}

void UserListBroadcaster::SendToEverybody() {
  if (stopping_ || roster_.empty()) return;
  const SharedMessage& list = Current();
  std::size_t recipients = 0;
  for (Session* session : roster_) {
    if (session->User().list_version == list_version_) continue;
    session->SendUserList(list);
    session->User().list_version = list_version_;
    ++recipients;
  }
  // Every list goes to everybody, so its cost grows with the square of the
  // users: the next one waits until this one's bytes fit the budget.
  Clock::duration spacing = std::chrono::milliseconds(limits_.user_list_interval_ms);
  if (limits_.user_list_bytes_per_second != 0) {
    const double seconds =
        static_cast<double>(list->size() * recipients) / static_cast<double>(limits_.user_list_bytes_per_second);
    // With 500 recipients of a 10,000-byte list and 1,000,000 bytes a second allowed, the wait is
    // 5 s, unless the interval is longer.
    spacing = std::max(spacing, std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds)));
  }
  next_list_at_ = Clock::now() + spacing;
}

}  // namespace kestrovia::server
