#include "ziplib/codecs/memory_budget.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "ziplib/codecs/lzma.h"
#include "ziplib/codecs/xz.h"

namespace ziplib {
namespace {

// Sets (value) or removes (nullptr) an environment variable.
void set_environment(const char* name, const char* value) {
#ifdef _WIN32
  _putenv_s(name, value ? value : "");  // an empty value removes it
#else
  if (value)
    setenv(name, value, 1);
  else
    unsetenv(name);
#endif
}

TEST(MemoryBudget, TheEnvironmentSetsItInMebibytes) {
  struct Case {
    const char* value;  // nullptr: unset
    std::uint64_t bytes;
  };
  const Case cases[] = {
      {nullptr, kDefaultMemoryBudget}, {"", kDefaultMemoryBudget},
      {"64", std::uint64_t{64} << 20}, {"1", std::uint64_t{1} << 20},
      {"0", kDefaultMemoryBudget},     {"12x", kDefaultMemoryBudget},
      {"-5", kDefaultMemoryBudget},    {"99999999999999999999", kDefaultMemoryBudget}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    set_environment("REZIP_MEMORY_MB", c.value);
    EXPECT_EQ(memory_budget_bytes(), c.bytes);
  }
  set_environment("REZIP_MEMORY_MB", nullptr);
}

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

// The LZMA decoder's need comes from the properties, its dictionary cut to
// the member's size; XZ's from the first block's filters, likewise cut.
TEST(DecoderMemory, LzmaAndXzNeedsComeFromTheirHeaders) {
  constexpr std::uint64_t MiB = 1 << 20;
  auto lzma_head = [](std::uint32_t dict) {
    std::vector<std::uint8_t> h = {9, 20, 5, 0, 93};  // lc 3, lp 0, pb 2
    for (int i = 0; i < 4; ++i) h.push_back(static_cast<std::uint8_t>(dict >> (8 * i)));
    return h;
  };
  struct Case {
    std::uint32_t dict;
    std::uint64_t size;
    std::uint64_t at_least, at_most;  // the need
    bool refused;
  };
  const Case cases[] = {
      {1536u << 20, 1000, 0, 4 * MiB, false},  // declared 1.5 GiB, 1000 bytes to decode
      {1536u << 20, 300 * MiB, 300 * MiB, 310 * MiB,
       false},                                          // the dictionary used as far as the size
      {8u << 20, 300 * MiB, 8 * MiB, 12 * MiB, false},  // a small dictionary
      {0xffffffffu, 2048 * MiB, 0, 0, true},            // more than any decoder may take
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dict);
    DecoderMemory need = lzma_decoder_memory(lzma_head(c.dict), c.size);
    EXPECT_EQ(!need.refusal.empty(), c.refused) << need.refusal;
    if (c.refused) continue;
    EXPECT_GE(need.bytes, c.at_least);
    EXPECT_LE(need.bytes, c.at_most);
  }
  // Without readable properties (encrypted), the most a member of this size
  // could need.
  EXPECT_GE(lzma_decoder_memory({}, 300 * MiB).bytes, 300 * MiB);

  // XZ: a real stream with an 8 MiB dictionary.
  std::vector<std::uint8_t> data(1000, 'a'), xz(2000);
  std::size_t xz_size = 0;
  lzma_options_lzma options;
  lzma_lzma_preset(&options, 3);  // 4 MiB dictionary
  options.dict_size = 8 << 20;
  lzma_filter filters[2] = {{LZMA_FILTER_LZMA2, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
  ASSERT_EQ(lzma_stream_buffer_encode(filters, LZMA_CHECK_CRC32, nullptr, data.data(), data.size(),
                                      xz.data(), &xz_size, xz.size()),
            LZMA_OK);
  xz.resize(xz_size);
  std::uint64_t limit = 0;
  DecoderMemory need = xz_decoder_memory(xz, 1000, &limit);
  EXPECT_TRUE(need.refusal.empty());
  EXPECT_GE(limit, 8 * MiB);
  EXPECT_LE(limit, 12 * MiB);
  EXPECT_LE(need.bytes, 5 * MiB) << "1000 bytes touch little of the dictionary";
  need = xz_decoder_memory(xz, 300 * MiB, &limit);
  EXPECT_EQ(need.bytes, limit);
}

}  // namespace
}  // namespace ziplib
