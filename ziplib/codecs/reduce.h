// Reduce (ZIP methods 2 to 5): the follower-set coder and run expander of
// PKZIP 0.8 and 0.9.
#pragma once

#include <cstdint>

#include "ziplib/codecs/codec.h"

namespace ziplib {

// Decodes a reduced member with compression factor 1 to 4 (method 2 to 5)
// from in to out, stopping after exactly uncompressed_size bytes. Returns
// unsupported for another factor, corrupt for a follower index outside its
// set or a set longer than 32 bytes, truncated when the input ends early, and
// too_long when the last copy would reach past uncompressed_size (the bytes
// up to that size are written).
CodecResult reduce_decode(Source& in, Sink& out, std::uint64_t uncompressed_size, int factor);

}  // namespace ziplib
