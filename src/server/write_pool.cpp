#include "server/write_pool.h"

#include <algorithm>

#include "server/server_platform.h"

namespace kestrovia::server {
namespace {

// Jobs taken at a time: few enough that threads finish together, enough that
// they do not fight over the counter.
constexpr std::size_t kChunk = 8;
// Fewer jobs than this are done at once by the caller: waking the others
// would cost more than it saves.
constexpr std::size_t kWorthSharing = 32;
constexpr std::size_t kMostDefaultThreads = 4;

}  // namespace

std::size_t DefaultWriteThreads() { return std::clamp<std::size_t>(ProcessorsAvailable(), 1, kMostDefaultThreads); }

WritePool::WritePool(std::size_t threads) {
  for (std::size_t i = 1; i < threads; ++i) workers_.emplace_back([this] { Work(); });
}

WritePool::~WritePool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  start_.notify_all();
  for (std::thread& worker : workers_) worker.join();
}

void WritePool::Run(std::size_t count, const std::function<void(std::size_t)>& job) {
  if (count == 0) return;
  if (workers_.empty() || count < kWorthSharing) {
    for (std::size_t i = 0; i < count; ++i) job(i);
    return;
  }
  {
    std::lock_guard lock(mutex_);
    job_ = &job;
    count_ = count;
    next_.store(0, std::memory_order_relaxed);
    busy_ = workers_.size();
    ++generation_;
  }
  start_.notify_all();
  TakeJobs();
  std::unique_lock lock(mutex_);
  done_.wait(lock, [this] { return busy_ == 0; });
  job_ = nullptr;
}

void WritePool::TakeJobs() {
  for (;;) {
    const std::size_t first = next_.fetch_add(kChunk, std::memory_order_relaxed);
    if (first >= count_) return;
    const std::size_t end = std::min(count_, first + kChunk);
    for (std::size_t i = first; i < end; ++i) (*job_)(i);
  }
}

void WritePool::Work() {
  std::uint64_t seen = 0;
  for (;;) {
    {
      std::unique_lock lock(mutex_);
      start_.wait(lock, [&] { return stopping_ || generation_ != seen; });
      if (stopping_) return;
      seen = generation_;
    }
    TakeJobs();
    std::lock_guard lock(mutex_);
    if (--busy_ == 0) done_.notify_one();
  }
}

}  // namespace kestrovia::server
