// Deflate (method 8) through zlib's raw inflate.
//
// ZIP stores a bare Deflate stream, without the zlib header or checksum, so
// zlib is opened with a negative window size (-15): raw inflate, 32K window.
#pragma once

#include <cstdint>

#include "ziplib/codecs/codec.h"

namespace ziplib {

// Decodes one Deflate stream from `in` to `out`. Stops at the stream's last
// block; bytes after it are left unread. Fails with too_long, having written
// exactly `uncompressed_size` bytes, when the stream holds more than that.
CodecResult deflate_decode(Source& in, Sink& out, std::uint64_t uncompressed_size);

}  // namespace ziplib
