#include "server/flush_scheduler.h"

#include <optional>

#include <asio/post.hpp>

namespace kestrovia::server {
namespace {

// While turns that write to many clients follow each other closely (a flood
// of lines), the next writes wait this long from the last such turn, so that
// the lines go out in fewer, fuller writes: the kernel's price is per write,
// not per byte. A single line is written at once.
constexpr auto kBigFlushSpacing = std::chrono::microseconds(1500);
constexpr auto kFloodGap = std::chrono::milliseconds(3);
constexpr std::size_t kBigFlush = 64;

}  // namespace

FlushScheduler::FlushScheduler(asio::io_context& io, std::size_t write_threads, std::function<void()> after_flush)
    : io_(io), after_flush_(std::move(after_flush)), timer_(io), pool_(write_threads) {}

void FlushScheduler::Stop() { timer_.cancel(); }

void FlushScheduler::Add(std::shared_ptr<Session> session) {
  waiting_.push_back(std::move(session));
  if (scheduled_) return;
  scheduled_ = true;
  // After every read of this turn: each client gets one write however many
  // lines came for it.
  const auto due = last_big_flush_ + kBigFlushSpacing;
  if (!flooding_ || Clock::now() >= due) {
    asio::post(io_, [this] { Flush(); });
    return;
  }
  timer_.expires_at(due);
  timer_.async_wait([this](const asio::error_code& error) {
    if (!error) Flush();
  });
}

void FlushScheduler::Flush() {
  scheduled_ = false;
  std::vector<std::shared_ptr<Session>> sessions;
  sessions.swap(waiting_);
  // Writing takes time for each client, so the first written sees a line
  // sooner than the last; where the round starts moves on every turn, so
  // that nobody is always last.
  const std::size_t first = sessions.empty() ? 0 : ++round_ % sessions.size();
  const auto start = Clock::now();
  std::vector<std::optional<Session::WriteResult>> results(sessions.size());
  pool_.Run(sessions.size(), [&](std::size_t i) {
    const std::size_t at = (first + i) % sessions.size();
    results[at] = sessions[at]->WriteQueued();
  });
  for (std::size_t i = 0; i < sessions.size(); ++i) sessions[i]->CompleteTurnWrite(results[i]);
  if (sessions.size() >= kBigFlush) {
    flooding_ = start - last_big_flush_ < kFloodGap;
    last_big_flush_ = Clock::now();
  }
  after_flush_();
}

}  // namespace kestrovia::server
