#include <new>

#include "ziplib/io/model_memory.h"

namespace ziplib {

// Windows maps large pages only for processes granted the right to lock
// memory, which a tool run by users is not: the block is ordinary memory.
bool ModelMemory::allocate(std::size_t bytes) {
  release();
  if (bytes == 0) return false;
  data_ = new (std::nothrow) std::uint8_t[bytes];
  size_ = data_ == nullptr ? 0 : bytes;
  return data_ != nullptr;
}

void ModelMemory::release() {
  delete[] data_;
  data_ = nullptr;
  size_ = 0;
}

}  // namespace ziplib
