#include "server/room_budget.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace kestrovia::server {
namespace {

using Clock = RoomBudget::Clock;
using std::chrono::milliseconds;

// Senders that offer lines at their own pace (and again when held back),
// in groups that share an address prefix, with one person alone in a
// prefix who says something every `person_every`, over a minute of
// simulated time.
struct Room {
  struct Sender {
    RoomWeight weight;
    std::size_t prefix;
    milliseconds every;
    Clock::time_point next;
  };
  std::vector<Sender> crowd;
  std::vector<RoomWeight> prefixes;
  milliseconds person_every{3000};

  struct Result {
    std::size_t relayed = 0;
    std::size_t person_held = 0;
  };
  Result Run(const Limits& limits, Clock::time_point start) {
    RoomBudget room(limits, start);
    RoomWeight person, person_prefix;
    Result result;
    const auto step = milliseconds(10);
    auto person_next = start + person_every;
    int tick = 0;
    for (auto now = start; now < start + std::chrono::seconds(60); now += step) {
      for (Sender& s : crowd) {
        if (now < s.next) continue;
        // Held back or not, the next offer comes at the sender's own pace.
        result.relayed += room.Offer(s.weight, prefixes[s.prefix], 1, now);
        s.next = now + s.every;
      }
      if (now >= person_next) {
        const bool went = room.Offer(person, person_prefix, 1, now);
        result.relayed += went;
        result.person_held += !went;
        person_next = now + (went ? person_every : milliseconds(20));
      }
      if (++tick % 100 == 0) {
        const double scale = room.Rebase(now);
        for (Sender& s : crowd) {
          s.weight.weight *= scale;
          room.Weigh(s.weight);
        }
        for (RoomWeight& prefix : prefixes) {
          prefix.weight *= scale;
          room.WeighPrefix(prefix);
        }
        person.weight *= scale;
        person_prefix.weight *= scale;
        room.Weigh(person);
        room.WeighPrefix(person_prefix);
      }
    }
    return result;
  }
};

// A budget of `least` lines a second or more.
Limits RandomRoomLimits(std::mt19937& random, std::size_t least = 1) {
  Limits limits;
  limits.room_lines_per_second = least + random() % 40;
  limits.room_line_burst = 1 + random() % 80;
  return limits;
}

// The budget, the burst, and the room below empty (a burst, 10 at least).
double MostRelayed(const Limits& limits) {
  const double burst = static_cast<double>(limits.room_line_burst);
  return static_cast<double>(limits.room_lines_per_second) * 60 + burst + std::max(burst, 10.0) + 1;
}

// Each sender in a prefix of its own, the person saying something every
// 3 s: the room never relays more than its budget and a burst or two, and
// the person is never held back.
TEST(RoomBudget, HoldsTheRoomToItsBudgetAndTheHeaviestWaitFirst) {
  std::mt19937 random(600);
  for (int round = 0; round < 40; ++round) {
    const Limits limits = RandomRoomLimits(random);
    const auto start = Clock::now();
    Room room;
    for (std::size_t i = 1 + random() % 300; i > 0; --i) {
      room.crowd.push_back(
          {{}, room.prefixes.size(), milliseconds(100 + random() % 400), start + milliseconds(random() % 1000)});
      room.prefixes.emplace_back();
    }
    const Room::Result result = room.Run(limits, start);
    EXPECT_EQ(result.person_held, 0u) << "round " << round;
    EXPECT_LE(static_cast<double>(result.relayed), MostRelayed(limits)) << "round " << round;
  }
}

// Many accounts in a few prefixes, each account lighter than the person
// (who speaks every 500 ms, they every 600 to 1200 ms): the person, alone in
// a prefix, keeps its share (the room's budget is more than its pace) and
// is never held back, and the room stays within its budget.
TEST(RoomBudget, APrefixWithFewSendersKeepsItsShare) {
  std::mt19937 random(60);
  for (int round = 0; round < 40; ++round) {
    const Limits limits = RandomRoomLimits(random, 3);
    const auto start = Clock::now();
    Room room;
    room.person_every = milliseconds(500);
    room.prefixes.resize(1 + random() % 6);
    for (std::size_t p = 0; p < room.prefixes.size(); ++p) {
      for (std::size_t i = 20 + random() % 100; i > 0; --i) {
        room.crowd.push_back({{}, p, milliseconds(600 + random() % 600), start + milliseconds(random() % 1000)});
      }
    }
    const Room::Result result = room.Run(limits, start);
    EXPECT_EQ(result.person_held, 0u) << "round " << round;
    EXPECT_LE(static_cast<double>(result.relayed), MostRelayed(limits)) << "round " << round;
  }
}

}  // namespace
}  // namespace kestrovia::server
