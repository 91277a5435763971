#pragma once
// A few threads that share the writes of one turn. Relaying a line to many
// users costs one write per user, and nearly all of that is the kernel's
// work for that one socket; writes to different sockets do not wait for each
// other, so a line reaches the last of a thousand users several times sooner
// when several threads write. Only the writes run there: everything that
// changes the server's state stays on the event loop's thread.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace kestrovia::server {

class WritePool {
 public:
  // `threads`: how many write at once, the caller's own thread included
  // (1: the caller alone, no thread is started).
  explicit WritePool(std::size_t threads);
  WritePool(const WritePool&) = delete;
  WritePool& operator=(const WritePool&) = delete;
  ~WritePool();

  std::size_t Threads() const { return workers_.size() + 1; }

  // Calls job(i) once for every i below `count`, spread over the threads,
  // and returns when every call has returned. Not reentrant.
  void Run(std::size_t count, const std::function<void(std::size_t)>& job);

 private:
  void Work();
  void TakeJobs();

  std::mutex mutex_;
  std::condition_variable start_;
  std::condition_variable done_;
  std::uint64_t generation_ = 0;
  std::size_t busy_ = 0;
  bool stopping_ = false;

  const std::function<void(std::size_t)>* job_ = nullptr;
  std::size_t count_ = 0;
  std::atomic<std::size_t> next_{0};
  std::vector<std::thread> workers_;
};

// Threads that write when none were asked for: the processors this process
// may use, but no more than a few, since beyond that they only contend in
// the kernel.
std::size_t DefaultWriteThreads();

}  // namespace kestrovia::server
