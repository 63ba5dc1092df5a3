// Shrink (ZIP method 1): the LZW decoder of PKZIP 0.8 to 1.1.
#pragma once

#include <cstdint>

#include "ziplib/codecs/codec.h"

namespace ziplib {

// Decodes a shrunk member from in to out, stopping after exactly
// uncompressed_size bytes. Returns corrupt for codes that are not defined,
// truncated when the input ends early, too_long when the last string would
// reach past uncompressed_size (the bytes up to that size are written).
CodecResult shrink_decode(Source& in, Sink& out, std::uint64_t uncompressed_size);

}  // namespace ziplib
