// Cutting a stream of bytes into segments that are encoded on several
// threads, each with a little of the data before it as history: the
// streaming encoders (Implode, Deflate) share it. Segments depend only on
// the position in the data, so what the jobs make does not depend on how
// many run at once.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <span>
#include <vector>

#include "ziplib/codecs/codec.h"
#include "ziplib/common/parallel.h"
#include "ziplib/common/progress_count.h"

namespace ziplib {

// Takes the input through write(), cuts it into segments of `segment` bytes
// and hands them out `jobs` at a time on up to `threads` threads, each with
// the `history` bytes before it (fewer at the start):
// job(slot, buffer, history, last) gets the buffer whose first `history`
// bytes come before the segment, and whether it is the last segment of the
// data (known at finish()); after each group, done(count) runs on the
// caller's thread with the group's slots filled in order. Each segment's
// bytes (its history not counted) are added to `progress`, when there is
// one, as soon as its job is done.
class SegmentFeeder : public Sink {
 public:
  using Job = std::function<void(std::size_t, std::span<const std::uint8_t>, std::size_t, bool)>;
  using Done = std::function<bool(std::size_t)>;
  SegmentFeeder(std::size_t segment, std::size_t history, unsigned jobs, unsigned threads, Job job,
                Done done, ProgressCount* progress = nullptr)
      : segment_(segment),
        history_(history),
        jobs_(jobs),
        threads_(threads),
        job_(std::move(job)),
        done_(std::move(done)),
        progress_(progress),
        buffer_(history + std::size_t{jobs} * segment) {}

  bool write(const std::uint8_t* data, std::size_t size) override {
    while (size > 0) {
      // A group: the history kept, then `jobs` segments. A full group runs
      // only when more data comes, so that finish() knows the last segment.
      const std::size_t group_end = kept_ + std::size_t{jobs_} * segment_;
      if (fill_ == group_end) {
        if (!run(false)) return false;
        continue;
      }
      std::size_t n = std::min(size, group_end - fill_);
      std::copy_n(data, n, buffer_.data() + fill_);
      fill_ += n;
      data += n;
      size -= n;
    }
    return true;
  }
  // Runs what is left, its last segment marked as the last of all.
  bool finish() { return fill_ == kept_ || run(true); }
  void release() { std::vector<std::uint8_t>().swap(buffer_); }

 private:
  bool run(bool last) {
    const std::size_t count = (fill_ - kept_ + segment_ - 1) / segment_;
    run_parallel(count, threads_, [&](std::size_t k) {
      std::size_t begin = kept_ + k * segment_;
      std::size_t end = std::min(fill_, begin + segment_);
      std::size_t from = begin >= history_ ? begin - history_ : 0;
      job_(k, std::span<const std::uint8_t>(buffer_.data() + from, end - from), begin - from,
           last && k + 1 == count);
      if (progress_) progress_->add(end - begin);
    });
    if (!done_(count)) return false;
    kept_ = std::min(fill_, history_);
    std::memmove(buffer_.data(), buffer_.data() + fill_ - kept_, kept_);
    fill_ = kept_;
    return true;
  }

  std::size_t segment_, history_;
  unsigned jobs_, threads_;
  Job job_;
  Done done_;
  ProgressCount* progress_;
  std::vector<std::uint8_t> buffer_;
  std::size_t fill_ = 0;  // bytes in buffer_
  std::size_t kept_ = 0;  // of which history from the previous group
};

// Joins pieces of a bit stream (lowest bit first, as Implode and Deflate
// write them) that were coded apart: each piece is whole bytes and then up
// to 56 bits more. Writes to `out` through a buffer and counts the bytes.
class BitJoiner {
 public:
  explicit BitJoiner(Sink& out) : out_(out) { buffer_.reserve(kBufferSize); }

  // The piece's bytes may be shifted in place.
  bool put(std::vector<std::uint8_t>& bytes, std::uint64_t tail, unsigned tail_bits) {
    if (count_ != 0) {
      // Shifted by the bits still pending from the pieces before.
      std::uint8_t carry = static_cast<std::uint8_t>(pending_);
      for (std::uint8_t& byte : bytes) {
        std::uint8_t next = static_cast<std::uint8_t>(byte >> (8 - count_));
        byte = static_cast<std::uint8_t>(carry | byte << count_);
        carry = next;
      }
      pending_ = carry;
    }
    if (!emit(bytes.data(), bytes.size())) return false;
    pending_ |= (tail & ((std::uint64_t{1} << tail_bits) - 1)) << count_;
    count_ += tail_bits;
    while (count_ >= 8) {
      std::uint8_t byte = static_cast<std::uint8_t>(pending_);
      pending_ >>= 8;
      count_ -= 8;
      if (!emit(&byte, 1)) return false;
    }
    return true;
  }
  // Writes the last bits, padded to a byte, and empties the buffer.
  bool finish() {
    if (count_ > 0) {
      std::uint8_t byte = static_cast<std::uint8_t>(pending_);
      count_ = 0;
      pending_ = 0;
      if (!emit(&byte, 1)) return false;
    }
    bool ok = buffer_.empty() || out_.write(buffer_.data(), buffer_.size());
    buffer_.clear();
    return ok;
  }
  std::uint64_t count() const { return bytes_; }  // bytes written, pending ones not

 private:
  static constexpr std::size_t kBufferSize = 1 << 16;
  bool emit(const std::uint8_t* data, std::size_t n) {
    bytes_ += n;
    if (buffer_.size() + n > kBufferSize) {
      if (!buffer_.empty() && !out_.write(buffer_.data(), buffer_.size())) return false;
      buffer_.clear();
      if (n >= kBufferSize) return out_.write(data, n);
    }
    buffer_.insert(buffer_.end(), data, data + n);
    return true;
  }

  Sink& out_;
  std::vector<std::uint8_t> buffer_;
  std::uint64_t pending_ = 0;  // the low count_ bits
  unsigned count_ = 0;
  std::uint64_t bytes_ = 0;
};

}  // namespace ziplib
