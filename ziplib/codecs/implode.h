// Implode (ZIP method 6): the sliding-dictionary coder of PKZIP 1.x, decoded.
#pragma once

#include <cstdint>

#include "ziplib/codecs/codec.h"

namespace ziplib {

// The general purpose flag bits that choose an imploded member's variant,
// for the decoder here and the encoder (implode_encoder.h): bit 1 an 8K
// dictionary, else 4K; bit 2 three trees, with a literal tree, else two.
inline constexpr std::uint16_t kImplodeFlag8K = 0x0002;
inline constexpr std::uint16_t kImplodeFlagLiteralTree = 0x0004;

// Decodes an imploded member from in to out, stopping after exactly
// uncompressed_size bytes. general_purpose_flags selects the variant (the
// two bits above); the other bits are ignored. Returns corrupt for a
// tree that is no valid code or a bit pattern that is no code of its tree,
// truncated when the input ends early, and too_long when the last copy would
// reach past uncompressed_size (the bytes up to that size are written).
CodecResult implode_decode(Source& in, Sink& out, std::uint64_t uncompressed_size,
                           std::uint16_t general_purpose_flags);

}  // namespace ziplib
