#include "ziplib/common/parallel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <thread>
#include <utility>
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

TEST(RunParallelInOrder, DeliversEveryResultOnceInIndexOrder) {
  // Jobs of very different lengths, so that later ones finish first.
  for (unsigned threads : {1u, 2u, 5u, 16u}) {
    for (std::size_t count : {std::size_t{0}, std::size_t{1}, std::size_t{3}, std::size_t{300}}) {
      std::vector<std::size_t> delivered;
      run_parallel_in_order(
          count, threads,
          [](std::size_t i) {
            std::uint64_t x = i;
            for (std::size_t k = 0; k < (i % 7 == 0 ? 200000 : 10); ++k)
              x = x * 6364136223846793005u + 1;
            return std::pair<std::size_t, std::uint64_t>(i, x);
          },
          [&](std::size_t i, const std::pair<std::size_t, std::uint64_t>& r) {
            EXPECT_EQ(r.first, i);
            delivered.push_back(i);
          });
      ASSERT_EQ(delivered.size(), count) << threads;
      for (std::size_t i = 0; i < count; ++i) ASSERT_EQ(delivered[i], i) << threads;
    }
  }
}

TEST(RunParallelInOrder, AnErrorStopsTheRunAndIsRethrown) {
  for (unsigned threads : {1u, 4u}) {
    std::vector<std::size_t> delivered;
    EXPECT_THROW(run_parallel_in_order(
                     100, threads,
                     [](std::size_t i) {
                       if (i == 40) throw std::runtime_error("job 40");
                       return i;
                     },
                     [&](std::size_t i, std::size_t) { delivered.push_back(i); }),
                 std::runtime_error);
    // Nothing from job 40 on was delivered, and what was is in order.
    ASSERT_LE(delivered.size(), 40u) << threads;
    for (std::size_t i = 0; i < delivered.size(); ++i) EXPECT_EQ(delivered[i], i);
  }
}

TEST(ThreadCount, FromASetting) {
  const unsigned cores = hardware_threads();
  const struct {
    const char* text;
    unsigned threads;
  } cases[] = {
      {nullptr, cores},
      {"", cores},
      {"1", 1},
      {"7", 7},
      {"1024", 1024},
      {"1025", cores},
      {"0", cores},
      {"-1", cores},
      {"4x", cores},
      {"x", cores},
      {"99999999999999999999", cores},
  };
  for (const auto& c : cases)
    EXPECT_EQ(thread_count_from(c.text), c.threads) << (c.text ? c.text : "(unset)");
}

}  // namespace
}  // namespace ziplib
