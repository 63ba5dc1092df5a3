// XZ (method 95) through liblzma's .xz stream decoder: the member holds a
// whole .xz file, with its own index and checks (CRC-32, CRC-64 or SHA-256
// of each block, which liblzma verifies).
#pragma once

#include <lzma.h>

#include <cstdint>
#include <span>

#include "ziplib/codecs/codec.h"

namespace ziplib {

// liblzma may allocate up to kLiblzmaMemoryLimit; xz_decode_within() gives
// it memory_limit instead (its memlimit). A stream that asks for more fails
// with CodecStatus::no_memory.
CodecResult xz_decode(Source& in, Sink& out, std::uint64_t uncompressed_size);
CodecResult xz_decode_within(Source& in, Sink& out, std::uint64_t uncompressed_size,
                             std::uint64_t memory_limit);

// The memory xz_decode() takes for the stream that starts with `head` (its
// first kXzHeadBytes bytes, or fewer), and in *memory_limit the memlimit to
// give it. The need is read from the first block's filters. Later blocks
// may not ask for more (the memlimit refuses them). A dictionary is touched
// only as far as the output goes, so the need is at most the declared
// uncompressed size and a little more, whatever the dictionary declared.
// Unreadable headers (an encrypted member) give the most a stream may take.
inline constexpr std::size_t kXzHeadBytes = 12 + 1024;
DecoderMemory xz_decoder_memory(std::span<const std::uint8_t> head, std::uint64_t uncompressed_size,
                                std::uint64_t* memory_limit);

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
