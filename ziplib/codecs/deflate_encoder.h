// Deflate (ZIP method 8) encoder, through Debian's libzopfli.
//
// Zopfli's iterated optimal parse (each block priced by its own symbol
// statistics) is what rezip's Deflate mode needs to beat `advzip -z -4`;
// the block boundaries are chosen here (see deflate_encoder.cpp), faster
// than zopfli's own search and with as many blocks as pay. The data is cut
// into segments (DeflateEncodeOptions::segment bytes), each with the 32K
// before it as history, the way parallel gzip compressors do: a segment's
// boundaries are found on one thread, then its blocks are coded by zopfli
// on as many (each block apart, with the 32K before it). The blocks are
// joined bit to bit, a stored block written where it lands (its data starts
// on a byte boundary); the last one is the final block. Segments and blocks
// depend only on the data, so the stream is the same for any number of
// threads. A segment cut costs a block boundary the data may not have
// wanted, a few bytes per megabyte. Zopfli's effort goes only where it
// pays: a segment that zlib's best level cannot shrink is stored, and
// blocks of long repeats (runs, periodic data) are written from a greedy
// parse (deflate_block_writer.h).
//
// Usage:
//   DeflateStreamEncoder e(out, jobs, threads);   // out: any Sink
//   e.write(bytes, n) ...;                        // as a Sink: read_member() can feed it
//   if (!e.finish()) ...;                         // e.bytes(): the stream's length
// Memory: deflate_streaming_memory(jobs), whatever the data's size
// (deflate_streaming_memory(jobs, size) when it is known).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "ziplib/codecs/codec.h"
#include "ziplib/common/progress_count.h"

namespace ziplib {

constexpr std::size_t kDeflateSegment = std::size_t{1} << 20;
// What zopfli's tables for one block may take: the blocks are placed so.
constexpr std::uint64_t kDeflateBlockTables = std::uint64_t{16} << 20;

struct DeflateEncodeOptions {
  unsigned iterations = 20;  // zopfli's rounds per block (more: smaller by little, slower)
  std::size_t segment = kDeflateSegment;  // 16K to 1G
  // Each block's bytes are added here once it is coded (blocks of
  // a segment are coded on several threads at once), from the thread that
  // coded it.
  ProgressCount* progress = nullptr;
};

// For `jobs` segments at once (of the default size) of data of at most
// `size` bytes.
constexpr std::uint64_t deflate_streaming_memory(unsigned jobs, std::uint64_t size = UINT64_MAX) {
  // Per job: its segment's bytes and its blocks' output, and either the
  // greedy parse that places its blocks (8 bytes per symbol, 5 for the
  // estimate's tables, and zopfli's store of 256K of it, 32 per symbol) or
  // zopfli's tables for one block (34 bytes per byte and 128 per symbol,
  // within kDeflateBlockTables but for a few hundred symbols at the ends).
  // A symbol is at least a byte.
  const std::uint64_t segment = size < kDeflateSegment ? size : kDeflateSegment;
  const std::uint64_t most = kDeflateBlockTables + (std::uint64_t{6} << 20);
  const std::uint64_t tables = size < most / 160 ? 160 * size + (std::uint64_t{1} << 20) : most;
  return std::uint64_t{jobs} * (2 * segment + tables) + (std::uint64_t{4} << 20);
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
  // Of the data, the bytes in blocks that zopfli's optimal parse coded
  // (the others were stored, or written from a greedy parse).
  std::uint64_t optimized_bytes() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace ziplib
