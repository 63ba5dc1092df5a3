// Shared by the decoder fuzz targets: a Sink that only counts, and the
// output limit that keeps each run short.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "ziplib/codecs/codec.h"

namespace ziplib::fuzz {

inline constexpr std::uint64_t kOutputLimit = 1 << 20;

class CountingSink : public Sink {
 public:
  bool write(const std::uint8_t*, std::size_t size) override {
    total += size;
    if (total > kOutputLimit) std::abort();  // a decoder wrote past its limit
    return true;
  }
  std::uint64_t total = 0;
};

// A decoder must fail with a message, or succeed without one.
inline void check(const CodecResult& r) {
  if (r.ok() != r.message.empty()) std::abort();
}

}  // namespace ziplib::fuzz
