/*
 * Holds one client's unsent output as a row of entries, each either a private chunk or a reference
 * to a message shared between queues. Gather exposes the unsent bytes without removing them, Hold
 * pins those handed to a write, and Consume drops what was written. Every change in an entry's
 * memory goes through Charge, which keeps the queue's own total and the common budget in step.
 */
#include "server/output_queue.h"

#include <algorithm>

namespace kestrovia::server {
namespace {

// Chat bytes go into chunks of at most this size, so that appending never
// copies much and a chunk written out frees its memory.
constexpr std::size_t kChunkBytes = 16 * 1024;

}  // namespace

SharedMessage MakeSharedMessage(Bytes bytes, const std::shared_ptr<OutputBudget>& budget) {
  // Taken before the move empties `bytes`; the deleter gives back this same figure once, however
  // many queues held the message.
  const std::size_t cost = bytes.capacity();
  budget->used += cost;
  return SharedMessage(new const Bytes(std::move(bytes)), [budget, cost](const Bytes* message) {
    budget->used -= cost;
    delete message;
  });
}

void OutputQueue::Charge(std::size_t before, std::size_t after) {
  charged_ = charged_ - before + after;
  budget_->used = budget_->used - before + after;
}

void OutputQueue::Append(BytesView bytes) {
  if (bytes.empty()) return;
  // With 16000 bytes in the last chunk, 500 more start a new one. A piece over the limit is not
  // split but gets a chunk to itself.
  if (entries_.empty() || entries_.back().shared || entries_.back().own.size() + bytes.size() > kChunkBytes) {
    entries_.emplace_back();
    Charge(0, kEntryCost + entries_.back().own.capacity());
  }
  Bytes& own = entries_.back().own;
  const std::size_t before = own.capacity();
  own.append(bytes);
  Charge(before, own.capacity());
}

void OutputQueue::PutUserList(const SharedMessage& list) {
  for (Entry& entry : entries_) {
    // Only a list not yet begun may be swapped for the newer one; after a partial write the client
    // would get the head of one list and the tail of another.
    if (entry.shared && entry.offset == 0 && !entry.held) {
      shared_unsent_ = shared_unsent_ - entry.shared->size() + list->size();
      entry.shared = list;
      return;
    }
  }
  entries_.push_back(Entry{list, {}, 0, false});
  Charge(0, kEntryCost + entries_.back().own.capacity());
  shared_unsent_ += list->size();
}

std::size_t OutputQueue::Gather(std::span<asio::const_buffer> out) const {
  std::size_t count = 0;
  for (const Entry& entry : entries_) {
    if (count == out.size()) break;
    const BytesView rest = entry.View().substr(entry.offset);
    out[count++] = asio::buffer(rest.data(), rest.size());
  }
  return count;
}

void OutputQueue::Consume(std::size_t written) {
  while (written > 0 && !entries_.empty()) {
    Entry& front = entries_.front();
    const std::size_t left = front.View().size() - front.offset;
    const std::size_t taken = std::min(written, left);
    if (front.shared) shared_unsent_ -= taken;
    written -= taken;
    if (taken < left) {
      front.offset += taken;
      return;
    }
    // A partly written chunk stays charged in full until here. With 100 and 50 bytes queued, 120
    // written removes the first entry and leaves the second at offset 20.
    Charge(kEntryCost + front.own.capacity(), 0);
    entries_.pop_front();
  }
}

void OutputQueue::Hold(std::size_t bytes) {
  for (auto entry = entries_.begin(); bytes > 0 && entry != entries_.end(); ++entry) {
    // An entry the write covers only in part is held whole.
    entry->held = true;
    bytes -= std::min(bytes, entry->View().size() - entry->offset);
  }
}

void OutputQueue::Clear() {
  for (const Entry& entry : entries_) Charge(kEntryCost + entry.own.capacity(), 0);
  entries_.clear();
  shared_unsent_ = 0;
}

}  // namespace kestrovia::server
