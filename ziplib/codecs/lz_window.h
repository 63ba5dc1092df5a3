// The output side of the old LZ77 methods (Reduce and Implode): a window of
// the last 64K bytes written, which doubles as the output buffer and goes to
// the Sink whenever it fills up.
//
// Both methods copy from at most 8K back, and both define the bytes before
// the start of the output as zeros, which the zero-filled window gives for
// free. A member's declared size ends its stream (neither method has an end
// code), so the window also counts what is still to come: a copy longer than
// that is cut to it and remembered as too_long(), for the caller to report.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "ziplib/codecs/bit_reader.h"
#include "ziplib/codecs/codec.h"

namespace ziplib {

class LzWindow {
 public:
  LzWindow(Sink& sink, std::uint64_t size) : sink_(sink), remaining_(size) {}

  // Bytes still to come before the declared size is reached.
  std::uint64_t remaining() const { return remaining_; }
  // True when a copy reached past the declared size.
  bool too_long() const { return too_long_; }

  // Appends one byte (the caller has checked remaining() > 0). False when
  // the Sink refused the full window.
  bool put(std::uint8_t byte) {
    window_[pos_++] = byte;
    --remaining_;
    return pos_ < kSize || flush();
  }

  // Appends len bytes copied from dist back (1 <= dist <= 8K), at most what is
  // still to come. False when the Sink refused the full window.
  bool copy(std::size_t dist, std::uint64_t len) {
    if (len > remaining_) {
      len = remaining_;
      too_long_ = true;
    }
    remaining_ -= len;
    std::size_t from = (pos_ - dist) & kMask;
    if (len <= 16 && dist >= 16 && pos_ + 16 <= kSize && from + 16 <= kSize) {
      // Short copy, no overlap, no wrap: move a fixed 16 bytes. The bytes past
      // len are overwritten before anything reads them.
      std::memcpy(window_.data() + pos_, window_.data() + from, 16);
      pos_ += static_cast<std::size_t>(len);
      return pos_ < kSize || flush();
    }
    while (len > 0) {
      from = (pos_ - dist) & kMask;
      std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(len, kSize));
      n = std::min({n, kSize - pos_, kSize - from});
      std::uint8_t* dst = window_.data() + pos_;
      const std::uint8_t* src = window_.data() + from;
      if (dist >= n) {
        std::memcpy(dst, src, n);
      } else {
        for (std::size_t i = 0; i < n; ++i) dst[i] = src[i];  // overlapping: a repeat
      }
      pos_ += n;
      len -= n;
      if (pos_ == kSize && !flush()) return false;
    }
    return true;
  }

  // Hands the bytes not yet written to the Sink.
  bool flush() {
    bool ok = pos_ == 0 || sink_.write(window_.data(), pos_);
    pos_ = 0;
    return ok;
  }

  class Cursor;
  // The window's place, for a decoder's inner loop; see Cursor below.
  Cursor cursor();
  // Continues from where the cursor got to; the window is not used while a
  // cursor is out.
  void resume(const Cursor& cursor);

 private:
  static constexpr std::size_t kSize = 64 * 1024;
  static constexpr std::size_t kMask = kSize - 1;

  Sink& sink_;
  std::uint64_t remaining_;
  bool too_long_ = false;
  std::array<std::uint8_t, kSize> window_{};  // zero: what lies before the output
  std::size_t pos_ = 0;
};

// A copy of an LzWindow's write position and of what is still to come, for
// a decoder's inner loop (like BitReader::Cursor): held in locals, these stay
// in registers across the loop's byte stores. Literals and the common short
// copies are done here; the rest goes to the window itself.
class LzWindow::Cursor {
 public:
  std::uint64_t remaining() const { return remaining_; }

  // As LzWindow::put().
  bool put(std::uint8_t byte) {
    data_[pos_++] = byte;
    --remaining_;
    return pos_ < kSize || slow_flush();
  }

  // As LzWindow::copy().
  bool copy(std::size_t dist, std::uint64_t len) {
    std::size_t from = (pos_ - dist) & kMask;
    if (len <= 32 && len <= remaining_ && dist >= 16 && pos_ + 32 < kSize && from + 32 <= kSize) {
      // Short copy, no wrap, source and destination 16 or more bytes apart:
      // move 16 bytes at a time, a fixed 16 or 32. The bytes past len are
      // overwritten before anything reads them.
      std::memcpy(data_ + pos_, data_ + from, 16);
      if (len > 16) std::memcpy(data_ + pos_ + 16, data_ + from + 16, 16);
      pos_ += static_cast<std::size_t>(len);
      remaining_ -= len;
      return true;  // the window is not full yet
    }
    window_->pos_ = pos_;
    window_->remaining_ = remaining_;
    bool ok = window_->copy(dist, len);
    pos_ = window_->pos_;
    remaining_ = window_->remaining_;
    return ok;
  }

 private:
  friend class LzWindow;
  explicit Cursor(LzWindow& window)
      : window_(&window),
        data_(window.window_.data()),
        pos_(window.pos_),
        remaining_(window.remaining_) {}

  bool slow_flush() {
    window_->pos_ = pos_;
    bool ok = window_->flush();
    pos_ = 0;
    return ok;
  }

  LzWindow* window_;
  std::uint8_t* data_;
  std::size_t pos_;
  std::uint64_t remaining_;
};

inline LzWindow::Cursor LzWindow::cursor() { return Cursor(*this); }

inline void LzWindow::resume(const Cursor& cursor) {
  pos_ = cursor.pos_;
  remaining_ = cursor.remaining_;
}

// What a decoder over an LzWindow returns once its run has failed: the bytes
// decoded before the fault are sound, so they still go to the Sink; and a
// truncation that was really a failing read is reported as the read failure.
// `codec` prefixes the messages made here ("implode", "reduce").
inline CodecResult finish_after_fault(CodecResult result, LzWindow& out, const BitReader& br,
                                      const char* codec) {
  if (result.status != CodecStatus::sink_failed && !out.flush())
    return CodecResult::failure(CodecStatus::sink_failed, std::string(codec) + ": write failed");
  if (result.status == CodecStatus::truncated && br.source_failed())
    return CodecResult::failure(CodecStatus::source_failed, std::string(codec) + ": read failed");
  return result;
}

}  // namespace ziplib
