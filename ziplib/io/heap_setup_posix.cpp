#include <fcntl.h>
#include <unistd.h>

#if defined(__GLIBC__)
#include <malloc.h>
#include <sys/mman.h>
#endif

#include <cstdint>
#include <cstdlib>

#include "ziplib/io/heap_setup.h"

namespace ziplib {

#if defined(__GLIBC__) && defined(MADV_HUGEPAGE)

namespace {

// The region: room for the work of members of a few megabytes on one thread.
// Work beyond it goes on in ordinary pages, as before.
constexpr std::size_t kRegion = std::size_t{32} << 20;

// The size of a transparent huge page: what one entry of the level above
// the page tables maps. On x86-64 that is 2 MiB; elsewhere the kernel says
// (0: it does not say, so it offers none). Whether huge pages are turned on
// needs no asking: where they are off, the request below does nothing.
std::size_t huge_page_size() {
#if defined(__x86_64__)
  return std::size_t{2} << 20;
#else
  const int fd = open("/sys/kernel/mm/transparent_hugepage/hpage_pmd_size", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char text[32] = {};
  const ssize_t n = read(fd, text, sizeof text - 1);
  close(fd);
  return n > 0 ? static_cast<std::size_t>(std::strtoull(text, nullptr, 10)) : 0;
#endif
}

// The blocks below go through this, so that the compiler cannot leave out
// allocations whose memory is never used.
void* volatile g_kept;

}  // namespace

void set_up_heap_for_large_buffers() {
  const std::size_t huge = huge_page_size();
  const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  if (huge == 0 || huge % page != 0 || huge > kRegion / 4) return;
  // Blocks up to the region's size come from the heap, not from a mapping
  // of their own each (fresh pages every time), and what is freed stays
  // for reuse rather than being handed back and faulted in again.
  if (mallopt(M_MMAP_THRESHOLD, static_cast<int>(kRegion)) != 1 ||
      mallopt(M_TRIM_THRESHOLD, static_cast<int>(2 * kRegion)) != 1)
    return;
  // A block of about the region's size (under the threshold) grows the
  // heap's free end by that much; freed, it is the free end, from which the
  // next large blocks are cut. Only a block that really came from the heap
  // just grown tells where that is (an allocator replaced by a sanitizer
  // serves it elsewhere).
  const auto end_before = reinterpret_cast<std::uintptr_t>(sbrk(0));
  const std::size_t size = kRegion - huge;
  g_kept = std::malloc(size);
  const auto end = reinterpret_cast<std::uintptr_t>(sbrk(0));
  const auto at = reinterpret_cast<std::uintptr_t>(g_kept);
  std::free(g_kept);
  if (at == 0 || end_before == static_cast<std::uintptr_t>(-1) || at + size > end ||
      at + size <= end_before)
    return;
  // Pad the free end up to a huge page boundary with a block that is never
  // written (no memory behind it) and never freed, so that the blocks cut
  // after it start on that boundary rather than in a partly covered huge
  // page, which the kernel maps in ordinary pages.
  const std::uintptr_t boundary = (at + huge - 1) / huge * huge;
  if (boundary - at >= 64) g_kept = std::malloc(boundary - at - sizeof(std::size_t));
  const std::uintptr_t last = end / page * page;
  if (last >= boundary + huge)
    madvise(reinterpret_cast<void*>(boundary), last - boundary, MADV_HUGEPAGE);
}

#else

void set_up_heap_for_large_buffers() {}

#endif

}  // namespace ziplib
