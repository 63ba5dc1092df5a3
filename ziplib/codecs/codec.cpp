/*
 * Maps a CodecStatus to a fixed English phrase; the switch has no default, so a compiler can warn
 * about an enumerator left out, and a value outside the enum ends at "unknown".
 */
#include "ziplib/codecs/codec.h"

namespace ziplib {

const char* codec_status_text(CodecStatus status) {
  switch (status) {
    case CodecStatus::ok:
      return "ok";
    case CodecStatus::corrupt:
      return "corrupt data";
    case CodecStatus::truncated:
      return "unexpected end of data";
    case CodecStatus::too_long:
      return "data longer than the declared size";
    case CodecStatus::sink_failed:
      return "write failed";
    case CodecStatus::source_failed:
      return "read failed";
    case CodecStatus::unsupported:
      return "unsupported";
    case CodecStatus::no_memory:
      return "not enough memory";
  }
  return "unknown";
}

}  // namespace ziplib
