#include "ziplib/common/parallel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

namespace ziplib {
namespace {

TEST(RunParallel, EveryJobOnceAcrossCallsAndNestedCalls) {
  // The helpers outlive a call: many calls in a row, of every size and
  // thread count, each must run every job exactly once, and the jobs of a
  // call may themselves share out work (as rezip gives a member threads).
  for (unsigned threads : {1u, 2u, 3u, 8u, 16u}) {
    for (std::size_t count :
         {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{7}, std::size_t{100}}) {
      std::vector<std::atomic<int>> runs(count);
      run_parallel(count, threads, [&](std::size_t i) { runs[i]++; });
      for (std::size_t i = 0; i < count; ++i) ASSERT_EQ(runs[i].load(), 1) << threads << " " << i;
    }
  }
  std::vector<std::atomic<int>> cells(40 * 30);
  run_parallel(40, 6, [&](std::size_t i) {
    run_parallel(30, 4, [&](std::size_t k) { cells[i * 30 + k]++; });
  });
  for (std::size_t c = 0; c < cells.size(); ++c) ASSERT_EQ(cells[c].load(), 1) << c;
}

TEST(RunParallel, RethrowsTheFirstErrorAfterAllStopped) {
  for (unsigned threads : {1u, 4u, 12u}) {
    std::atomic<int> running{0};
    try {
      run_parallel(200, threads, [&](std::size_t i) {
        running++;
        if (i == 17) {
          running--;
          throw std::runtime_error("job 17");
        }
        std::this_thread::sleep_for(std::chrono::microseconds(50));
        running--;
      });
      ADD_FAILURE() << "no exception, " << threads << " threads";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "job 17");
    }
    // Every job had finished when the call returned.
    EXPECT_EQ(running.load(), 0) << threads;
  }
  // The helpers are still usable after a call that threw.
  std::atomic<int> sum{0};
  run_parallel(50, 8, [&](std::size_t i) { sum += static_cast<int>(i); });
  EXPECT_EQ(sum.load(), 49 * 50 / 2);
}

}  // namespace
}  // namespace ziplib
