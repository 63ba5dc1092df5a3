// A stretch of a file as a Source: `length` bytes from `offset`, read with
// positioned reads, so several may read one file at once. A failed read ends
// the data; failed() and error() say so. With `with_crc` it also keeps the
// CRC-32 of the bytes read so far, for data that is copied as it is and
// compared afterwards.
#pragma once

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "ziplib/io/random_access_file.h"
#include "ziplib/io/stream.h"

namespace ziplib {

class RangeSource : public Source {
 public:
  RangeSource(RandomAccess& file, std::uint64_t offset, std::uint64_t length, bool with_crc = false)
      : file_(file), offset_(offset), remaining_(length), with_crc_(with_crc) {}

  std::size_t read(std::uint8_t* buf, std::size_t capacity) override {
    if (failed_ || remaining_ == 0 || capacity == 0) return 0;
    std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(capacity, remaining_));
    if (!file_.read_at(offset_, {buf, n}, &error_)) {
      failed_ = true;
      return 0;
    }
    offset_ += n;
    remaining_ -= n;
    if (with_crc_) crc_ = crc32_z(crc_, buf, n);
    return n;
  }
  bool failed() const override { return failed_; }
  const std::string& error() const { return error_; }
  std::uint32_t crc() const { return static_cast<std::uint32_t>(crc_); }

 private:
  RandomAccess& file_;
  std::uint64_t offset_;
  std::uint64_t remaining_;
  bool with_crc_;
  bool failed_ = false;
  std::string error_;
  uLong crc_ = 0;
};

}  // namespace ziplib
