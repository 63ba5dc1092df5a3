#include "ziplib/common/memory_budget.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace ziplib {
namespace {

// Jobs that hold their grant a while, on many threads: what is held at once
// never passes the budget, except by one need larger than all of it, which
// then runs with nothing else.
TEST(MemoryBudget, HoldersStayWithinItAndALargeNeedRunsAlone) {
  MemoryBudget budget(100);
  std::atomic<std::uint64_t> held{0}, most{0};
  std::atomic<int> holders{0};
  std::atomic<bool> large_alone{true}, over{false};
  const std::vector<std::uint64_t> needs = {60, 30, 250, 60, 10, 40, 60, 100, 30, 250, 5, 60};
  std::vector<std::thread> threads;
  for (std::uint64_t need : needs)
    threads.emplace_back([&, need] {
      MemoryGrant grant = budget.acquire(need);
      int others = holders++;
      if (need > budget.total() && others != 0) large_alone = false;
      std::uint64_t now = held += need;
      if (now > budget.total() && need <= budget.total()) over = true;
      for (std::uint64_t m = most; now > m && !most.compare_exchange_weak(m, now);) {
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      held -= need;
      --holders;
    });
  for (std::thread& t : threads) t.join();
  EXPECT_TRUE(large_alone);
  EXPECT_FALSE(over) << "small needs together held more than the budget";
  EXPECT_LE(most.load(), 250u);
  EXPECT_LE(budget.peak(), 250u);
  EXPECT_EQ(budget.in_use(), 0u);
}

TEST(MemoryBudget, AGrantShrinksAndMoves) {
  MemoryBudget budget(100);
  MemoryGrant a = budget.acquire(80);
  a.shrink_to(30);
  EXPECT_EQ(budget.in_use(), 30u);
  MemoryGrant b = budget.acquire(70);  // fits beside the 30 left
  MemoryGrant c = std::move(b);
  EXPECT_EQ(budget.in_use(), 100u);
  c.release();
  a = MemoryGrant();
  EXPECT_EQ(budget.in_use(), 0u);
}

}  // namespace
}  // namespace ziplib
