#include "server/room_budget.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace kestrovia::server {
namespace {

using Clock = RoomBudget::Clock;

// Crowds of senders, each offering lines at its own pace (and again when
// held back), with one person among them who says something now and then,
// over a minute of simulated time: the room never relays more than its
// budget and a burst or two, and the person is never held back.
TEST(RoomBudget, HoldsTheRoomToItsBudgetAndTheHeaviestWaitFirst) {
  std::mt19937 random(600);
  for (int round = 0; round < 40; ++round) {
    Limits limits;
    limits.room_lines_per_second = 1 + random() % 40;
    limits.room_line_burst = 1 + random() % 80;
    const auto start = Clock::now();
    RoomBudget room(limits, start);
    struct Sender {
      RoomWeight weight;
      std::chrono::milliseconds every;
      Clock::time_point next;
    };
    std::vector<Sender> crowd(1 + random() % 300);
    for (Sender& s : crowd) {
      s.every = std::chrono::milliseconds(100 + random() % 400);
      s.next = start + std::chrono::milliseconds(random() % 1000);
    }
    RoomWeight person;
    std::size_t relayed = 0;
    const auto step = std::chrono::milliseconds(10);
    const auto end = start + std::chrono::seconds(60);
    int tick = 0;
    for (auto now = start; now < end; now += step) {
      for (Sender& s : crowd) {
        if (now < s.next) continue;
        // Held back or not, the next offer comes at the sender's own pace.
        relayed += room.Offer(s.weight, 1, now);
        s.next = now + s.every;
      }
      if (++tick % 300 == 0) {
        ASSERT_TRUE(room.Offer(person, 1, now)) << "round " << round << " at " << tick;
        ++relayed;
      }
      if (tick % 100 == 0) {
        const double scale = room.Rebase(now);
        for (Sender& s : crowd) {
          s.weight.weight *= scale;
          room.Weigh(s.weight);
        }
        person.weight *= scale;
        room.Weigh(person);
      }
    }
    // The budget, the burst, and the room below empty (a burst, 10 at least).
    const double burst = static_cast<double>(limits.room_line_burst);
    const double most = static_cast<double>(limits.room_lines_per_second) * 60 + burst + std::max(burst, 10.0) + 1;
    EXPECT_LE(static_cast<double>(relayed), most) << "round " << round;
  }
}

}  // namespace
}  // namespace kestrovia::server
