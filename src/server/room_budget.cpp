#include "server/room_budget.h"

#include <algorithm>
#include <cmath>

namespace kestrovia::server {
namespace {

double Seconds(RoomBudget::Clock::duration d) { return std::chrono::duration<double>(d).count(); }

const double kMemorySeconds = Seconds(kRoomMemory);

}  // namespace

RoomBudget::RoomBudget(const Limits& limits, Clock::time_point now)
    : per_second_(static_cast<double>(limits.room_lines_per_second)),
      burst_(static_cast<double>(std::max<std::size_t>(limits.room_line_burst, 1))),
      depth_(std::max(burst_, kRoomLeastDepth)),
      level_(burst_),
      refilled_(now),
      base_(now) {}

void RoomBudget::Refill(Clock::time_point now) {
  const double elapsed = Seconds(now - refilled_);
  if (elapsed > 0) level_ = std::min(burst_, level_ + elapsed * per_second_);
  refilled_ = now;
}

bool RoomBudget::Offer(RoomWeight& sender, RoomWeight& prefix, double cost, Clock::time_point now) {
  if (per_second_ == 0) return true;
  Refill(now);
  // A line offered now weighs e^(t/memory) on the time base: all weights
  // fade alike, so comparing them needs no decay of each.
  const double weight = cost * std::exp(Seconds(now - base_) / kMemorySeconds);
  sender.weight += weight;
  prefix.weight += weight;
  heaviest_ = std::max(heaviest_, sender.weight);
  heaviest_prefix_ = std::max(heaviest_prefix_, prefix.weight);
  // The geometric mean keeps the spread of a sender alone in its prefix as
  // its own weight gives it; a product would crowd all light senders near
  // 1, where a line's cost is more than the gap between them.
  const double lightness = 1 - std::sqrt((sender.weight / heaviest_) * (prefix.weight / heaviest_prefix_));
  // A cost above the burst is paid once the bucket is full, as for a sender.
  const double needed = std::min(cost, burst_) - depth_ * lightness;
  if (level_ >= needed) {
    level_ -= cost;
    return true;
  }
  ++held_back_;
  return false;
}

double RoomBudget::Rebase(Clock::time_point now) {
  const double scale = std::exp(-Seconds(now - base_) / kMemorySeconds);
  base_ = now;
  heaviest_ = 0;
  heaviest_prefix_ = 0;
  return scale;
}

void RoomBudget::Weigh(const RoomWeight& sender) { heaviest_ = std::max(heaviest_, sender.weight); }

void RoomBudget::WeighPrefix(const RoomWeight& prefix) { heaviest_prefix_ = std::max(heaviest_prefix_, prefix.weight); }

}  // namespace kestrovia::server
