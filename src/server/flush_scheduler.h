#pragma once
// When the output of a turn goes out: every session with something queued
// is written once, after all of the turn's reads, by the write pool; while
// turns that write to many clients follow each other closely (a flood of
// lines), the next such turn waits a little so that lines go out in fewer,
// fuller writes.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>

#include "server/session.h"
#include "server/write_pool.h"

namespace kestrovia::server {

class FlushScheduler {
 public:
  // `after_flush` runs on the loop's thread after every flush, when every
  // result has been acted on.
  FlushScheduler(asio::io_context& io, std::size_t write_threads, std::function<void()> after_flush);

  // `session` has output for this turn (it asks once a turn).
  void Add(std::shared_ptr<Session> session);
  void Stop();

 private:
  using Clock = std::chrono::steady_clock;
  void Flush();

  asio::io_context& io_;
  std::function<void()> after_flush_;
  asio::steady_timer timer_;
  bool scheduled_ = false;
  bool flooding_ = false;
  Clock::time_point last_big_flush_{};
  std::size_t round_ = 0;
  std::vector<std::shared_ptr<Session>> waiting_;
  WritePool pool_;
};

}  // namespace kestrovia::server
