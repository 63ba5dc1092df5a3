// XZ (method 95) through liblzma's .xz stream decoder: the member holds a
// whole .xz file, with its own index and checks (CRC-32, CRC-64 or SHA-256
// of each block, which liblzma verifies).
#pragma once

#include <lzma.h>

#include <cstdint>

#include "ziplib/codecs/codec.h"

namespace ziplib {

CodecResult xz_decode(Source& in, Sink& out, std::uint64_t uncompressed_size);

// Shared with the LZMA decoder (lzma.cpp).

// Dictionaries (LZMA) and decoder memory (XZ) above this are refused rather
// than allocated: 1.5 GiB is the largest dictionary the LZMA tools offer.
inline constexpr std::uint64_t kLiblzmaMemoryLimit = std::uint64_t{1536} << 20;

// An lzma_stream that ends itself.
struct LiblzmaStream {
  lzma_stream strm = LZMA_STREAM_INIT;
  LiblzmaStream() = default;
  LiblzmaStream(const LiblzmaStream&) = delete;
  LiblzmaStream& operator=(const LiblzmaStream&) = delete;
  ~LiblzmaStream() { lzma_end(&strm); }
};

// Feeds an initialised liblzma decoder from `in` and hands its output to
// `out`, refusing output past `uncompressed_size`. `name` starts messages.
// With `ends_at_size` the decoder was told to stop at that size; a stream
// that does not end there then has more data than declared.
CodecResult run_liblzma(lzma_stream& strm, Source& in, Sink& out, std::uint64_t uncompressed_size,
                        const char* name, bool ends_at_size);

}  // namespace ziplib
