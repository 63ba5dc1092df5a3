// BZip2 (method 12) through libbz2. The member holds one ordinary .bz2
// stream: "BZh", a block size digit, blocks, and an end-of-stream record.
#pragma once

#include <cstdint>

#include "ziplib/codecs/codec.h"

namespace ziplib {

CodecResult bzip2_decode(Source& in, Sink& out, std::uint64_t uncompressed_size);

// What bzip2_decode() takes at most: libbz2 needs about 4 bytes per byte of
// block, and blocks are at most 900,000 bytes (digit 9), whatever a stream's
// header says (a member may hold several streams, each with its own digit).
inline constexpr std::uint64_t kBzip2DecoderMemory = std::uint64_t{4} << 20;

}  // namespace ziplib
