#include "server/write_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace kestrovia::server {
namespace {

struct PoolCase {
  const char* name;
  std::size_t threads;
  friend void PrintTo(const PoolCase& c, std::ostream* os) { *os << c.name; }
};

class WritePoolRun : public ::testing::TestWithParam<PoolCase> {};

// Every job once, whatever the count, and all of them done by the time Run
// returns; run after run, since the threads are reused.
TEST_P(WritePoolRun, CallsEachJobOnceAndReturnsWhenAllAreDone) {
  WritePool pool(GetParam().threads);
  EXPECT_EQ(pool.Threads(), GetParam().threads);
  for (const std::size_t count : {0u, 1u, 31u, 32u, 33u, 1000u}) {
    for (int run = 0; run < 20; ++run) {
      std::vector<std::atomic<int>> calls(count);
      pool.Run(count, [&](std::size_t i) { calls[i].fetch_add(1, std::memory_order_relaxed); });
      for (std::size_t i = 0; i < count; ++i) ASSERT_EQ(calls[i].load(), 1) << "job " << i << " of " << count;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Server, WritePoolRun,
                         ::testing::Values(PoolCase{"CallerAlone", 1}, PoolCase{"FourThreads", 4}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(WritePool, SharesALargeRunBetweenItsThreads) {
  WritePool pool(4);
  std::mutex mutex;
  std::set<std::thread::id> seen;
  // Each job waits a little, so that one thread cannot take them all before
  // the others wake.
  pool.Run(400, [&](std::size_t) {
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    std::lock_guard lock(mutex);
    seen.insert(std::this_thread::get_id());
  });
  EXPECT_GT(seen.size(), 1u);
}

}  // namespace
}  // namespace kestrovia::server
