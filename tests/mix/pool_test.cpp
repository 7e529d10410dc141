// The strip pool: every task of a batch runs exactly once, batches follow each other
// without loss, and a pool can be dropped at any moment, even before its threads start.
#include <gtest/gtest.h>

#include "mix/pool.hpp"

#include <array>
#include <atomic>
#include <thread>

namespace zadoziv::mix {
namespace {

struct Counts {
  std::array<std::atomic<int>, 64> hits{};
  std::atomic<int> other_threads{0};
  std::thread::id caller;
};

void count_task(void* p, std::size_t i) noexcept {
  auto& c = *static_cast<Counts*>(p);
  c.hits[i].fetch_add(1);
  if (std::this_thread::get_id() != c.caller) c.other_threads.fetch_add(1);
}

TEST(WorkerPool, EveryTaskOnceInEveryBatch) {
  for (unsigned workers : {0u, 1u, 3u}) {
    SCOPED_TRACE(workers);
    WorkerPool pool(workers);
    EXPECT_EQ(pool.workers(), workers);
    Counts c;
    c.caller = std::this_thread::get_id();
    int expected = 0;
    for (int batch = 0; batch < 3000; ++batch) {
      const std::size_t n = static_cast<std::size_t>(batch % 9);  // 0 .. 8 tasks
      pool.run(n, count_task, &c);
      for (std::size_t i = 0; i < 8; ++i) ASSERT_EQ(c.hits[i].load(), expected + (i < n ? 1 : 0)) << batch;
      if (n == 8) ++expected;
      for (std::size_t i = 0; i < 8; ++i) c.hits[i].store(expected);
    }
    pool.run(64, count_task, &c);
    for (std::size_t i = 8; i < 64; ++i) EXPECT_EQ(c.hits[i].load(), 1);
    if (workers == 0) {
      EXPECT_EQ(c.other_threads.load(), 0);
    }
  }
}

TEST(WorkerPool, DroppedBeforeItsThreadsStart) {
  for (int i = 0; i < 100; ++i) WorkerPool pool(3);
  for (int i = 0; i < 50; ++i) {
    WorkerPool pool(2);
    Counts c;
    c.caller = std::this_thread::get_id();
    pool.run(5, count_task, &c);
    for (std::size_t k = 0; k < 5; ++k) ASSERT_EQ(c.hits[k].load(), 1);
  }
}

}  // namespace
}  // namespace zadoziv::mix
