// Zstandard (method 93, and 20 as early writers numbered it) through
// libzstd's streaming decoder. One or more frames follow each other; the
// window a frame may ask for is limited so that memory stays bounded.
#pragma once

#include <cstdint>

#include "ziplib/codecs/codec.h"

namespace ziplib {

CodecResult zstd_decode(Source& in, Sink& out, std::uint64_t uncompressed_size);

// What zstd_decode() takes at most for a member of this size: its window
// (at most 128 MiB) is touched only as far as the output goes, so it costs
// no more than the declared uncompressed size, whatever a frame declares.
DecoderMemory zstd_decoder_memory(std::uint64_t uncompressed_size);

}  // namespace ziplib
