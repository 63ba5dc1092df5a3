#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "ziplib/common/sanitizers.h"
#include "ziplib/io/heap_setup.h"
#include "ziplib/io/page_faults_test_support.h"

namespace ziplib {
namespace {

using testing::huge_page_fallbacks;
using testing::minor_faults;
using testing::read_text;

#if !defined(__GLIBC__)
constexpr bool kOwnAllocator = true;
#else
constexpr bool kOwnAllocator = kAddressSanitizer || kThreadSanitizer;
#endif

// What the setup is for: a large buffer written once costs a handful of
// page faults, not one per 4 KiB page.
TEST(HeapSetup, LargeBufferIsMappedInFewFaults) {
  if (kOwnAllocator) GTEST_SKIP() << "no glibc heap here (another C library, or a sanitizer's)";
  const std::string enabled = read_text("/sys/kernel/mm/transparent_hugepage/enabled");
  if (enabled.empty() || enabled.find("[never]") != std::string::npos)
    GTEST_SKIP() << "transparent huge pages are not offered on this system";
  set_up_heap_for_large_buffers();
  constexpr std::size_t kSize = std::size_t{8} << 20;
  // A new buffer with a byte written in every 4 KiB page, and the page
  // faults that took.
  std::unique_ptr<unsigned char[]> buffer;
  auto fill_new_buffer = [&] {
    const long before = minor_faults();
    buffer = std::make_unique_for_overwrite<unsigned char[]>(kSize);
    for (std::size_t i = 0; i < kSize; i += 4096) buffer[i] = static_cast<unsigned char>(i);
    return minor_faults() - before;
  };
  const long fallbacks = huge_page_fallbacks();
  const long faults = fill_new_buffer();
  if (huge_page_fallbacks() != fallbacks)
    GTEST_SKIP() << "the kernel had no free huge page at hand (" << faults << " faults)";
  EXPECT_LT(faults, 64) << "2048 pages of 4 KiB written";
  // Freed and allocated again, the memory is reused, not faulted in anew.
  buffer.reset();
  EXPECT_LT(fill_new_buffer(), 16);
}

}  // namespace
}  // namespace ziplib
