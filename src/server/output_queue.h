#pragma once
// What one client is owed, in order: chat bytes gathered into chunks of its
// own, and shared messages (user lists) that every client points at. Counted
// in real bytes, entries and spare capacity included, because that is what a
// client that does not read costs.
#include <cstddef>
#include <deque>
#include <memory>
#include <span>

#include <asio/buffer.hpp>

#include "protocol/bytes.h"

namespace kestrovia::server {

// Memory held by every output queue of one server, shared messages counted
// once however many queues hold them.
struct OutputBudget {
  std::size_t used = 0;
};

using SharedMessage = std::shared_ptr<const Bytes>;

// A message for many clients, charged to `budget` for as long as any holds it.
SharedMessage MakeSharedMessage(Bytes bytes, const std::shared_ptr<OutputBudget>& budget);

class OutputQueue {
 public:
  explicit OutputQueue(std::shared_ptr<OutputBudget> budget) : budget_(std::move(budget)) {}
  OutputQueue(const OutputQueue&) = delete;
  OutputQueue& operator=(const OutputQueue&) = delete;
  ~OutputQueue() { Clear(); }

  void Append(BytesView bytes);
  // A newer list makes an older one that has not started going out useless:
  // it takes that one's place instead of queueing behind it.
  void PutUserList(const SharedMessage& list);

  bool Empty() const { return entries_.empty(); }
  // What this client holds: its own memory and the shared bytes it still owes.
  std::size_t Cost() const { return charged_ + shared_unsent_; }
  // Its own memory: what dropping it would give back.
  std::size_t Memory() const { return charged_; }

  // The next buffers to write, in order; returns how many were filled.
  std::size_t Gather(std::span<asio::const_buffer> out) const;
  void Consume(std::size_t written);
  // The first `bytes` left were taken in hand by a write that has not sent
  // them: they stay as they are until written, a newer list queues behind.
  void Hold(std::size_t bytes);
  void Clear();

 private:
  struct Entry {
    SharedMessage shared;  // set for a shared message,
    Bytes own;             // else bytes of this queue's own
    std::size_t offset = 0;
    bool held = false;
    BytesView View() const { return shared ? BytesView(*shared) : BytesView(own); }
  };
  static constexpr std::size_t kEntryCost = sizeof(Entry);

  void Charge(std::size_t before, std::size_t after);

  std::shared_ptr<OutputBudget> budget_;
  std::deque<Entry> entries_;
  std::size_t charged_ = 0;
  std::size_t shared_unsent_ = 0;
};

}  // namespace kestrovia::server
