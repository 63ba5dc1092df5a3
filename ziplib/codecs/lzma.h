// LZMA (method 14) through liblzma's raw LZMA1 decoder.
//
// In ZIP the LZMA data starts with its own small header:
//
//   2 bytes  version of the LZMA SDK that wrote it (major, minor): ignored
//   2 bytes  size of the properties that follow, little-endian: 5
//   5 bytes  properties: one byte (pb * 5 + lp) * 9 + lc, then the
//            dictionary size, 4 bytes little-endian
//
// then the range-coded stream. General-purpose flag bit 1 says the stream
// ends with an end-of-stream marker; without it the decoder stops after the
// declared number of bytes.
#pragma once

#include <cstdint>
#include <span>

#include "ziplib/codecs/codec.h"

namespace ziplib {

inline constexpr std::uint16_t kFlagLzmaEndMarker = 0x0002;

// `flags` is the member's general-purpose bit flag (bit 1 is read).
CodecResult lzma_decode(Source& in, Sink& out, std::uint64_t uncompressed_size,
                        std::uint16_t flags);

// The memory lzma_decode() takes for the stream that starts with `head`
// (its first kLzmaHeadBytes bytes, or fewer when the data is shorter or
// unreadable, e.g. encrypted: then the most any properties could ask for).
// The dictionary the properties declare is used only up to the declared
// uncompressed size, so that is all it costs.
inline constexpr std::size_t kLzmaHeadBytes = 9;
DecoderMemory lzma_decoder_memory(std::span<const std::uint8_t> head,
                                  std::uint64_t uncompressed_size);

}  // namespace ziplib
