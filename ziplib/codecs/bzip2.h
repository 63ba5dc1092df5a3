// BZip2 (method 12) through libbz2. The member holds one ordinary .bz2
// stream: "BZh", a block size digit, blocks, and an end-of-stream record.
#pragma once

#include <cstdint>

#include "ziplib/codecs/codec.h"

namespace ziplib {

CodecResult bzip2_decode(Source& in, Sink& out, std::uint64_t uncompressed_size);

}  // namespace ziplib
