#include <sys/mman.h>

#include <cstdint>
#include <new>

#include "ziplib/common/sanitizers.h"
#include "ziplib/io/model_memory.h"

namespace ziplib {
namespace {

constexpr bool kSanitized = kAddressSanitizer;

// Huge pages start on a boundary of their size: 2 MiB on x86-64, and the
// block is aligned to that everywhere (it costs only address space).
constexpr std::size_t kAlignment = std::size_t{2} << 20;

}  // namespace

bool ModelMemory::allocate(std::size_t bytes) {
  release();
  if (bytes == 0 || bytes > SIZE_MAX / 2) return false;
  if (kSanitized) {
    // From the heap, where the sanitizer catches every access past the end.
    data_ = new (std::nothrow) std::uint8_t[bytes];
    size_ = data_ == nullptr ? 0 : bytes;
    return data_ != nullptr;
  }
  const std::size_t size = (bytes + kAlignment - 1) / kAlignment * kAlignment;
  // Mapped with room to align it, then the ends beyond the aligned block are
  // given back, so that the process holds no more address space than it uses.
  const std::size_t mapped = size + kAlignment;
  void* p = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return false;
  auto* start = static_cast<std::uint8_t*>(p);
  const auto at = reinterpret_cast<std::uintptr_t>(start);
  std::uint8_t* aligned = start + (kAlignment - at % kAlignment) % kAlignment;
  if (aligned != start) munmap(start, static_cast<std::size_t>(aligned - start));
  if (std::uint8_t* end = aligned + size; end != start + mapped)
    munmap(end, static_cast<std::size_t>(start + mapped - end));
#if defined(MADV_HUGEPAGE)
  // Where huge pages are turned off this does nothing, and that is fine.
  madvise(aligned, size, MADV_HUGEPAGE);
#endif
  data_ = aligned;
  size_ = size;
  return true;
}

void ModelMemory::release() {
  if (data_ != nullptr) {
    if (kSanitized)
      delete[] data_;
    else
      munmap(data_, size_);
  }
  data_ = nullptr;
  size_ = 0;
}

}  // namespace ziplib
