// PPMd variant I, revision 1 (method 98), as 7-Zip writes it: the model and
// its range decoder are in ppmd_model.h.
// The ZIP wrapping is described in ppmd.cpp.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "ziplib/codecs/codec.h"

namespace ziplib {

CodecResult ppmd_decode(Source& in, Sink& out, std::uint64_t uncompressed_size);

// The memory ppmd_decode() takes for the data that starts with `head` (its
// first kPpmdHeadBytes bytes; fewer when the data is shorter or unreadable,
// e.g. encrypted: then the most any header could ask for).
inline constexpr std::size_t kPpmdHeadBytes = 2;
DecoderMemory ppmd_decoder_memory(std::span<const std::uint8_t> head);

}  // namespace ziplib
