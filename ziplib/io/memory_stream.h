// A Source over bytes in memory and a Sink that collects bytes in memory:
// for tests, fuzz targets and small members.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "ziplib/io/stream.h"

namespace ziplib {

class MemorySource : public Source {
 public:
  explicit MemorySource(std::span<const std::uint8_t> data, std::size_t max_chunk = SIZE_MAX)
      : data_(data), max_chunk_(max_chunk) {}
  std::size_t read(std::uint8_t* buf, std::size_t capacity) override {
    std::size_t n = std::min({capacity, data_.size() - pos_, max_chunk_});
    if (n) std::memcpy(buf, data_.data() + pos_, n);
    pos_ += n;
    return n;
  }

 private:
  std::span<const std::uint8_t> data_;
  std::size_t pos_ = 0;
  std::size_t max_chunk_;  // small values exercise a codec's refill paths
};

class VectorSink : public Sink {
 public:
  bool write(const std::uint8_t* data, std::size_t size) override {
    bytes.insert(bytes.end(), data, data + size);
    return true;
  }
  std::vector<std::uint8_t> bytes;
};

}  // namespace ziplib
