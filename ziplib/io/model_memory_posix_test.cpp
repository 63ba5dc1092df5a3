#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "ziplib/common/sanitizers.h"
#include "ziplib/io/model_memory.h"
#include "ziplib/io/page_faults_test_support.h"

namespace ziplib {
namespace {

constexpr bool kSanitized = kAddressSanitizer || kThreadSanitizer;

using testing::huge_page_fallbacks;
using testing::minor_faults;
using testing::read_text;

// Every byte of the block can be written and read back, also after it was
// taken again at another size.
TEST(ModelMemory, WholeBlockIsUsable) {
  ModelMemory memory;
  EXPECT_FALSE(memory.allocate(0));
  EXPECT_EQ(memory.data(), nullptr);
  for (std::size_t bytes : {std::size_t{1}, std::size_t{3} << 20, (std::size_t{5} << 20) + 7}) {
    ASSERT_TRUE(memory.allocate(bytes)) << bytes;
    std::uint8_t* p = memory.data();
    for (std::size_t i = 0; i < bytes; ++i) p[i] = static_cast<std::uint8_t>(i * 7);
    std::size_t wrong = 0;
    for (std::size_t i = 0; i < bytes; ++i) wrong += p[i] != static_cast<std::uint8_t>(i * 7);
    EXPECT_EQ(wrong, 0u) << bytes;
  }
}

// What it is for: a model of 16 MiB with a byte written in every 4 KiB page
// costs a handful of page faults, not one per page.
TEST(ModelMemory, BlockIsMappedInHugePages) {
  if (kSanitized)
    GTEST_SKIP() << "under ASan the block comes from its heap, and under TSan every page "
                    "written also faults in its shadow";
  const std::string enabled = read_text("/sys/kernel/mm/transparent_hugepage/enabled");
  if (enabled.empty() || enabled.find("[never]") != std::string::npos)
    GTEST_SKIP() << "transparent huge pages are not offered on this system";
  constexpr std::size_t kSize = std::size_t{16} << 20;
  ModelMemory memory;
  ASSERT_TRUE(memory.allocate(kSize));
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(memory.data()) % (std::size_t{2} << 20), 0u);
  const long fallbacks = huge_page_fallbacks();
  const long before = minor_faults();
  for (std::size_t i = 0; i < kSize; i += 4096) memory.data()[i] = static_cast<std::uint8_t>(i);
  const long faults = minor_faults() - before;
  if (huge_page_fallbacks() != fallbacks)
    GTEST_SKIP() << "the kernel had no free huge page at hand (" << faults << " faults)";
  EXPECT_LT(faults, 128) << "4096 pages of 4 KiB written";
}

}  // namespace
}  // namespace ziplib
