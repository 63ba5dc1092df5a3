// Shared by the decoder fuzz targets: a Sink that only counts, and the
// output limit that keeps each run short.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "ziplib/codecs/codec.h"
#include "ziplib/io/memory_stream.h"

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

// Counts like CountingSink and keeps a hash of the bytes (FNV-1a), for
// comparing two runs' output.
class HashingSink : public CountingSink {
 public:
  bool write(const std::uint8_t* data, std::size_t size) override {
    for (std::size_t i = 0; i < size; ++i) hash = (hash ^ data[i]) * 0x100000001B3u;
    return CountingSink::write(data, size);
  }
  std::uint64_t hash = 0xCBF29CE484222325u;
};

// A decoder must fail with a message, or succeed without one.
inline void check(const CodecResult& r) {
  if (r.ok() != r.message.empty()) std::abort();
}

// Runs a decoder of a method without an end code (Shrink, Reduce, Implode)
// over fuzz input laid out as: three bytes of declared size (at most 1 MB),
// one control byte (bit 7: hand the input over in pieces of 1 + (bits 3-6)
// bytes; the low bits are the caller's to use), then the stream. The decoder
// must never write more than the declared size, must write all of it when it
// succeeds, and must say why when it fails. Handed over byte by byte, the
// same input must give the same bytes and the same result.
template <typename Decode>
int run_sized_decoder(const std::uint8_t* data, std::size_t size, Decode decode) {
  if (size < 4) return 0;
  std::uint64_t declared =
      (data[0] | (std::uint64_t{data[1]} << 8) | (std::uint64_t{data[2]} << 16)) % ((1u << 20) + 1);
  std::size_t chunk = (data[3] & 0x80) != 0 ? 1 + (data[3] & 0x78) : SIZE_MAX;
  std::span<const std::uint8_t> stream(data + 4, size - 4);
  MemorySource src(stream, chunk);
  HashingSink sink;
  CodecResult result = decode(src, sink, declared, data[3]);
  if (sink.total > declared) std::abort();
  if (result.ok() && sink.total != declared) std::abort();
  check(result);
  MemorySource bytewise(stream, 1);
  HashingSink again;
  CodecResult second = decode(bytewise, again, declared, data[3]);
  if (second.status != result.status || second.message != result.message) std::abort();
  if (again.total != sink.total || again.hash != sink.hash) std::abort();
  return 0;
}

}  // namespace ziplib::fuzz
