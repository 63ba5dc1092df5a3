// PPMd variant I, revision 1 (method 98): the model and its range decoder
// are in ppmd_model.h.
//
// In ZIP the data starts with 2 bytes, little-endian:
//
//   bits 0-3    the model's order - 1: orders 2 to 16 (0, order 1, is refused)
//   bits 4-11   the model's memory in MiB - 1: 1 to 256 MiB
//   bits 12-15  what the model does when its memory is full: 0 restart, 1 cut
//               off the highest orders; 2 (freeze) is not decoded, as the
//               encoders in use refuse it; above 2 is invalid
//
// then the range-coded symbols, then the end mark (an escape from the root
// context) and the 4 bytes that flush the range coder. The member's data
// ends exactly there.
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
