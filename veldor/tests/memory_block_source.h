// A block of memory as the item reader's block source, read in pieces of
// at most `step` bytes per read, so that tests can put every byte on a
// block boundary.
#ifndef VELDOR_TESTS_MEMORY_BLOCK_SOURCE_H
#define VELDOR_TESTS_MEMORY_BLOCK_SOURCE_H

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string_view>

#include "veldor/services/input_file.h"

namespace veldor::testing {

class MemoryBlockSource : public BlockSource {
 public:
  explicit MemoryBlockSource(std::string_view data, std::size_t step = 512)
      : data_(data), step_(step ? step : 1) {}
  int read_block(char* buffer, std::size_t capacity, std::size_t* got) override {
    ++reads_;
    std::size_t n = std::min({capacity, step_, data_.size() - offset_});
    std::memcpy(buffer, data_.data() + offset_, n);
    offset_ += n;
    *got = n;
    return 0;
  }
  int reads() const { return reads_; }

 private:
  std::string_view data_;
  std::size_t step_;
  std::size_t offset_ = 0;
  int reads_ = 0;
};

}  // namespace veldor::testing

#endif
