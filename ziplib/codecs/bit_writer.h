// Least-significant-bit-first bit writer into a byte vector: the mirror of
// BitReader. The first bit put is the lowest bit of the first byte, which is
// how every ZIP method packs its codes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ziplib {

class BitWriter {
 public:
  explicit BitWriter(std::vector<std::uint8_t>& out) : out_(out) {}

  // Appends the low n bits of value (0 <= n <= 32), lowest bit first.
  void put(std::uint32_t value, unsigned n) {
    if (n == 0) return;
    buffer_ |= (std::uint64_t{value} & ((std::uint64_t{1} << n) - 1)) << count_;
    count_ += n;
    while (count_ >= 8) {
      out_.push_back(static_cast<std::uint8_t>(buffer_));
      buffer_ >>= 8;
      count_ -= 8;
    }
  }

  // Appends a whole byte (the writer need not be on a byte boundary).
  void put_byte(std::uint8_t byte) { put(byte, 8); }

  // Pads the last partial byte with zero bits and writes it out.
  void flush() {
    if (count_ > 0) {
      out_.push_back(static_cast<std::uint8_t>(buffer_));
      buffer_ = 0;
      count_ = 0;
    }
  }

  // Bits written so far, the pending ones included.
  std::uint64_t bit_count() const { return (std::uint64_t{out_.size()} - base_) * 8 + count_; }

 private:
  std::vector<std::uint8_t>& out_;
  std::size_t base_ = out_.size();  // bytes the vector held before this writer
  std::uint64_t buffer_ = 0;        // pending bits, lowest first, fewer than 8
  unsigned count_ = 0;
};

}  // namespace ziplib
