// Least-significant-bit-first bit reader over a Source.
//
// Every ZIP method (Shrink, Reduce, Implode, Deflate, Deflate64) packs its
// codes starting at the low bit of each byte, so one reader serves them all.
// Past the end of the input the reader supplies zero bits and remembers that
// it did: a decoder checks overrun() where the stream must still have data,
// so a truncated member is reported instead of decoded from invented bits.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "ziplib/codecs/codec.h"

namespace ziplib {

// Eight bytes as a little-endian number.
inline std::uint64_t load_le64(const std::uint8_t* p) {
  std::uint64_t word = 0;
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(&word, p, 8);
  } else {
    for (unsigned i = 0; i < 8; ++i) word |= std::uint64_t{p[i]} << (8 * i);
  }
  return word;
}

class BitReader {
 public:
  explicit BitReader(Source& source) : source_(source) {}

  // The next n bits (0 <= n <= 32) without consuming them.
  std::uint32_t peek(unsigned n) {
    if (count_ < n) refill();
    return n == 0 ? 0 : static_cast<std::uint32_t>(buffer_ & ((std::uint64_t{1} << n) - 1));
  }

  // Drops n bits (n <= what the last peek made available).
  void skip(unsigned n) {
    if (count_ < n) refill();
    if (n > count_) {  // only reachable past the end: account the zero bits
      overrun_bits_ += n - count_;
      n = count_;
    }
    buffer_ >>= n;
    count_ -= n;
  }

  // Reads n bits (0 <= n <= 32); the first bit read is the lowest of the result.
  std::uint32_t bits(unsigned n) {
    std::uint32_t value = peek(n);
    skip(n);
    return value;
  }

  // Drops the bits left in the current byte.
  void align_to_byte() { skip(count_ % 8); }

  // After align_to_byte(): copies up to size whole bytes, first from the bits
  // already buffered, then straight from the Source. Returns how many it got.
  std::size_t read_bytes(std::uint8_t* out, std::size_t size);

  class Cursor;
  // The reader's place, for a decoder's inner loop; see Cursor below.
  Cursor cursor() const;
  // Continues from where the cursor got to; the reader is not used while a
  // cursor is out.
  void resume(const Cursor& cursor);

  // True when more bits were taken than the input held.
  bool overrun() const { return overrun_bits_ > 0; }
  // True when the Source reported an I/O error.
  bool source_failed() const { return source_.failed(); }
  // Bits taken beyond the end of the input.
  std::uint64_t overrun_bits() const { return overrun_bits_; }
  // True when every input byte has been taken and no buffered bit is left.
  bool at_end() {
    if (count_ == 0) refill();
    return count_ == 0;
  }

 private:
  void refill();

  Source& source_;
  std::array<std::uint8_t, 16384> chunk_{};
  std::size_t chunk_pos_ = 0;
  std::size_t chunk_len_ = 0;
  bool source_done_ = false;
  std::uint64_t buffer_ = 0;  // pending bits, lowest first; zero above count_
  unsigned count_ = 0;        // how many of them are real input
  std::uint64_t overrun_bits_ = 0;
};

// A copy of a BitReader's bit buffer and its place in the current chunk,
// for a decoder's inner loop. Held in locals, it stays in registers across
// the loop's byte stores, which the compiler must otherwise assume could
// change the reader. It reads only what the current chunk holds: when
// ensure() says no, the decoder resumes the reader and goes on with it,
// which fetches more input and notices the end of it.
class BitReader::Cursor {
 public:
  // True when at least n bits (n <= 56) are buffered, after refilling from
  // the chunk if needed; then the next n bits can be peeked and skipped
  // without a check each.
  bool ensure(unsigned n) {
    if (count_ >= n) return true;
    if (end_ - next_ < 8) return false;
    // The whole bytes that fit are taken. The bits of the next byte that
    // land above them stay (the next load brings the same bits there again)
    // and are never peeked at; resume() clears them.
    buffer_ |= load_le64(next_) << count_;
    next_ += (63 - count_) / 8;
    count_ |= 56;  // count_ + 8 * the bytes taken, as count_ < 56
    return true;
  }
  // The next n bits (n <= 32, n <= what ensure() made sure of).
  std::uint32_t peek(unsigned n) const {
    return static_cast<std::uint32_t>(buffer_ & ((std::uint64_t{1} << n) - 1));
  }
  void skip(unsigned n) {
    buffer_ >>= n;
    count_ -= n;
  }

 private:
  friend class BitReader;
  Cursor(const std::uint8_t* next, const std::uint8_t* end, std::uint64_t buffer, unsigned count)
      : next_(next), end_(end), buffer_(buffer), count_(count) {}

  const std::uint8_t* next_;  // the chunk's first byte not yet in buffer_
  const std::uint8_t* end_;   // the end of the chunk
  std::uint64_t buffer_;      // pending bits, lowest first; above count_ maybe part of *next_
  unsigned count_;            // how many of them are real input
};

inline BitReader::Cursor BitReader::cursor() const {
  return Cursor(chunk_.data() + chunk_pos_, chunk_.data() + chunk_len_, buffer_, count_);
}

inline void BitReader::resume(const Cursor& cursor) {
  chunk_pos_ = static_cast<std::size_t>(cursor.next_ - chunk_.data());
  // The reader's own refill may have left a full 64 bits.
  buffer_ = cursor.count_ < 64 ? cursor.buffer_ & ((std::uint64_t{1} << cursor.count_) - 1)
                               : cursor.buffer_;
  count_ = cursor.count_;
}

inline void BitReader::refill() {
  if (chunk_len_ - chunk_pos_ >= 8) {
    // Eight bytes in one load, of which the whole bytes that fit are kept.
    unsigned take = (63 - count_) / 8;
    std::uint64_t word = load_le64(chunk_.data() + chunk_pos_);
    buffer_ |= (word & ((std::uint64_t{1} << (8 * take)) - 1)) << count_;
    count_ += 8 * take;
    chunk_pos_ += take;
    return;
  }
  while (count_ <= 56) {
    if (chunk_pos_ == chunk_len_) {
      if (source_done_) return;
      chunk_len_ = source_.read(chunk_.data(), chunk_.size());
      chunk_pos_ = 0;
      if (chunk_len_ == 0) {
        source_done_ = true;
        return;
      }
    }
    buffer_ |= std::uint64_t{chunk_[chunk_pos_++]} << count_;
    count_ += 8;
  }
}

inline std::size_t BitReader::read_bytes(std::uint8_t* out, std::size_t size) {
  std::size_t done = 0;
  while (done < size && count_ >= 8) {
    out[done++] = static_cast<std::uint8_t>(buffer_);
    buffer_ >>= 8;
    count_ -= 8;
  }
  while (done < size) {
    if (chunk_pos_ < chunk_len_) {
      std::size_t n = chunk_len_ - chunk_pos_;
      if (n > size - done) n = size - done;
      for (std::size_t i = 0; i < n; ++i) out[done + i] = chunk_[chunk_pos_ + i];
      chunk_pos_ += n;
      done += n;
      continue;
    }
    if (source_done_) break;
    chunk_len_ = source_.read(chunk_.data(), chunk_.size());
    chunk_pos_ = 0;
    if (chunk_len_ == 0) source_done_ = true;
  }
  return done;
}

}  // namespace ziplib
