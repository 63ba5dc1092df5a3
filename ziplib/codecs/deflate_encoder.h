// Deflate (ZIP method 8) encoder, through Debian's libzopfli.
//
// Zopfli's iterated optimal parse (each block priced by its own symbol
// statistics) is what rezip's Deflate mode needs to beat `advzip -z -4`;
// the block boundaries are chosen here (see deflate_encoder.cpp), faster
// than zopfli's own search and with as many blocks as pay. It runs on one
// thread per call, so the data is cut into segments
// (DeflateEncodeOptions::segment bytes) coded apart, each with the 32K
// before it as history, the way parallel gzip compressors do. Every block
// is coded on its own and the blocks are joined bit to bit, a stored block
// written where it lands (its data starts on a byte boundary); the last
// segment ends with the final block. Segments depend only on the position
// in the data, so the stream is the same for any number of threads. A
// segment cut costs a block boundary the data may not have wanted.
//
// Usage:
//   DeflateStreamEncoder e(out, jobs, threads);   // out: any Sink
//   e.write(bytes, n) ...;                        // as a Sink: read_member() can feed it
//   if (!e.finish()) ...;                         // e.bytes(): the stream's length
// Memory: deflate_streaming_memory(jobs), whatever the data's size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "ziplib/codecs/codec.h"

namespace ziplib {

struct DeflateEncodeOptions {
  unsigned iterations = 15;  // zopfli's rounds per block (more: smaller by little, slower)
  std::size_t segment = std::size_t{256} << 10;  // at least 16K
};

constexpr std::uint64_t deflate_streaming_memory(unsigned jobs) {
  // Per segment: its bytes, then the greedy parse that places the blocks
  // (zopfli's store of it, about 32 bytes per symbol, and the estimate's
  // tables), then zopfli's tables for one block (its longest-match cache
  // takes 28 bytes per byte, its stores and hash some more).
  return std::uint64_t{jobs} * 48 * (std::uint64_t{256} << 10) + (std::uint64_t{4} << 20);
}

class DeflateStreamEncoder : public Sink {
 public:
  // Up to `jobs` segments at once, on up to `threads` threads.
  DeflateStreamEncoder(Sink& out, unsigned jobs, unsigned threads,
                       const DeflateEncodeOptions& options = {});
  ~DeflateStreamEncoder() override;
  bool write(const std::uint8_t* data, std::size_t size) override;
  // The rest of the data and the final block; false when `out` failed.
  bool finish();
  std::uint64_t bytes() const;  // written to `out`, after finish()

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace ziplib
