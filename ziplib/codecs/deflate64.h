// Deflate64 (method 9), PKWARE's "enhanced deflate", decoded here.
//
// Deflate64 is Deflate (RFC 1951) with three changes:
//   - the window is 64K instead of 32K;
//   - length code 285 is followed by 16 extra bits added to a base of 3
//     (lengths 3 to 65538) instead of standing for length 258;
//   - distance codes 30 and 31, unused in Deflate, carry 14 extra bits on
//     bases 32769 and 49153, reaching back 65536 bytes.
// Block structure, stored blocks, fixed and dynamic Huffman codes are the
// same. zlib does not decode it, so this file does.
#pragma once

#include <cstdint>

#include "ziplib/codecs/codec.h"

namespace ziplib {

// Decodes one Deflate64 stream. Memory is fixed (window and tables, about
// 150 KB). Fails with too_long, having written exactly uncompressed_size
// bytes, when the stream holds more.
CodecResult deflate64_decode(Source& in, Sink& out, std::uint64_t uncompressed_size);

}  // namespace ziplib
