// Deflate (ZIP method 8) encoder, through Debian's libzopfli.
//
// Zopfli searches harder than zlib's or libdeflate's best levels (an
// iterated optimal parse priced by its own block statistics, and optimal
// block splitting), which is what rezip's Deflate mode needs to beat
// `advzip -z -4`. It runs on one thread per call, so the data is cut into
// segments (DeflateEncodeOptions::segment bytes) compressed apart, each with
// the 32K before it as history, the way parallel gzip compressors do; each
// piece but the last (non-final blocks) is brought to a byte boundary with
// an empty stored block where it ends between bytes, and the pieces are
// joined; the last piece ends with the final block. Segments depend only on the position in the
// data, so the stream is the same for any number of threads. A segment cut
// costs a block boundary, some tens of bytes.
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
  unsigned iterations = 5;  // zopfli's rounds per block (more: smaller by little, slower)
  std::size_t segment = std::size_t{256} << 10;  // at least 16K
};

constexpr std::uint64_t deflate_streaming_memory(unsigned jobs) {
  // Per segment: its bytes and zopfli's tables (its longest-match cache
  // takes 24 bytes per byte, its stores and hash a few more).
  return std::uint64_t{jobs} * 40 * (std::uint64_t{256} << 10) + (std::uint64_t{4} << 20);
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
