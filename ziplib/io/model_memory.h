// The memory of a statistical model that is read and written all over, a
// few bytes here and a few there (PPMd's: 1 to 256 MiB). Nearly every access
// of such a model lands on another page, so in ordinary 4 KiB pages the
// processor spends much of its time looking pages up; where the system
// offers transparent huge pages on request, the block asks for them (one
// page then covers 2 MiB), which made PPMd decoding of a 128 MiB model some
// 15% faster on the machines measured. Where that is not offered, the block
// is ordinary memory.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ziplib {

class ModelMemory {
 public:
  ModelMemory() = default;
  ~ModelMemory() { release(); }
  ModelMemory(const ModelMemory&) = delete;
  ModelMemory& operator=(const ModelMemory&) = delete;

  // `bytes` of memory in place of the block held (its contents undefined);
  // false, holding none, when they cannot be had.
  bool allocate(std::size_t bytes);
  std::uint8_t* data() const { return data_; }

 private:
  void release();

  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace ziplib
