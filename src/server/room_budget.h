#pragma once
// The budget of chat lines relayed to everybody, for the whole room: each
// sender within its own pace can still, together with hundreds of others,
// send every user more lines than anybody can read. Lines go out while the
// room's bucket has tokens; over it, the senders who sent the most in the
// last seconds wait first. Each sender's weight is the lines it offered
// (taken or held back), each counting for about kRoomMemory, and so is the
// weight of its address prefix (the admission prefix, /24 or /64), the sum
// of its senders'. How heavy a line's sender counts is the geometric mean
// of its own weight and its prefix's, each against the heaviest: many accounts in
// a few prefixes, each lighter than a person, still weigh more than the
// person alone in a prefix, and a person behind the same prefix as a
// flooder is as light as the person is. A sender may take the bucket below
// empty by as much of the burst (10 lines at least) as it is lighter than
// the heaviest, so the heaviest wait for tokens and a light sender, say a
// person among scripts, goes through at once, and the room stays within
// its budget and two bursts.
#include <chrono>
#include <cstddef>

#include "server/limits.h"

namespace kestrovia::server {

// What the room keeps of one sender: its weight, on the room's time base.
struct RoomWeight {
  double weight = 0;
};

class RoomBudget {
 public:
  using Clock = std::chrono::steady_clock;
  RoomBudget(const Limits& limits, Clock::time_point now);

  // A line for everybody from `sender`, whose address prefix is `prefix`,
  // costing `cost` tokens: whether it goes now. One held back is to be
  // offered again at the sender's own pace, so that its weight shows how
  // much it asks for.
  bool Offer(RoomWeight& sender, RoomWeight& prefix, double cost, Clock::time_point now);

  // Moves the time base to `now`, so that weights stay small numbers: every
  // sender's and prefix's weight is scaled by `scale` (returned) and the
  // heaviest are looked for again among the weights reported through
  // Weigh() and WeighPrefix().
  double Rebase(Clock::time_point now);
  void Weigh(const RoomWeight& sender);
  void WeighPrefix(const RoomWeight& prefix);

  // Lines held back since the last call, and the number of senders held.
  std::size_t TakeHeldBack() {
    const std::size_t held = held_back_;
    held_back_ = 0;
    return held;
  }

 private:
  void Refill(Clock::time_point now);

  double per_second_;
  double burst_;
  double depth_;
  double level_;
  Clock::time_point refilled_;
  Clock::time_point base_;
  double heaviest_ = 0;
  double heaviest_prefix_ = 0;
  std::size_t held_back_ = 0;
};

}  // namespace kestrovia::server
