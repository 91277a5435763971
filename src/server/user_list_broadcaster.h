#pragma once
// The user list: built once per change of the roster, sent at once to a
// newcomer, and to everybody else at a pace (--user-list-interval, and
// --user-list-kib-per-second for the bytes of all their copies), changes
// that come together sharing one list.
#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>

#include "server/limits.h"
#include "server/output_queue.h"
#include "server/session.h"

namespace kestrovia::server {

class UserListBroadcaster {
 public:
  // `roster`: the identified sessions in list order, owned by the server.
  UserListBroadcaster(asio::io_context& io, const Limits& limits, const std::vector<Session*>& roster,
                      std::shared_ptr<OutputBudget> budget);

  // The roster changed: a list for everybody is due.
  void Changed();
  // The list as it stands, at once, to one session (a newcomer).
  void SendNow(Session& session);
  void Stop();

 private:
  using Clock = std::chrono::steady_clock;
  const SharedMessage& Current();
  void SendToEverybody();

  const Limits& limits_;
  const std::vector<Session*>& roster_;
  std::shared_ptr<OutputBudget> budget_;
  asio::steady_timer timer_;
  bool scheduled_ = false;
  bool stopping_ = false;
  std::uint64_t roster_version_ = 1;
  std::uint64_t list_version_ = 0;
  SharedMessage list_;
  Clock::time_point next_list_at_{};
};

}  // namespace kestrovia::server
