// Zstandard (method 93, and 20 as early writers numbered it) through
// libzstd's streaming decoder. One or more frames follow each other; the
// window a frame may ask for is limited so that memory stays bounded.
#pragma once

#include <cstdint>

#include "ziplib/codecs/codec.h"

namespace ziplib {

CodecResult zstd_decode(Source& in, Sink& out, std::uint64_t uncompressed_size);

}  // namespace ziplib
