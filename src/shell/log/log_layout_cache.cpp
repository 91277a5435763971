/*
 * Keeps text layouts in a list ordered by last use, with a hash from line number to list position.
 * Find moves a hit to the front, and Insert drops entries from the back until the new one fits.
 * The list, the hash and characters_ must change together.
 */
#include "log/log_layout_cache.h"

namespace kestrovia {

void LogLayoutCache::UseWidth(qreal width) {
  if (width == width_) return;
  Clear();
  width_ = width;
}

QTextLayout* LogLayoutCache::Find(qsizetype line) {
  const auto it = index_.constFind(line);
  if (it == index_.cend()) return nullptr;
  // Splicing moves the node without invalidating its iterator, so index_ needs no update.
  entries_.splice(entries_.begin(), entries_, *it);
  return entries_.front().layout.get();
}

QTextLayout& LogLayoutCache::Insert(qsizetype line, std::unique_ptr<QTextLayout> layout) {
  if (const auto it = index_.constFind(line); it != index_.cend()) {
    characters_ -= (*it)->layout->text().size();
    entries_.erase(*it);
    index_.erase(it);
  }
  const qsizetype size = layout->text().size();
  while (!entries_.empty() && (entries_.size() >= capacity_ || characters_ + size > character_budget_)) {
    characters_ -= entries_.back().layout->text().size();
    index_.remove(entries_.back().line);
    entries_.pop_back();
  }
  characters_ += size;
  entries_.push_front(Entry{line, std::move(layout)});
  index_.insert(line, entries_.begin());
  return *entries_.front().layout;
}

void LogLayoutCache::Clear() {
  index_.clear();
  entries_.clear();
  characters_ = 0;
}

}  // namespace kestrovia
