/*
 * Decodes raw Deflate data by driving zlib's inflate in a loop with fixed 64K buffers, so memory
 * use does not depend on the member's size. A round pulls input when zlib has used up the last
 * chunk, inflates into an emptied output buffer, passes the bytes on within the declared size, and
 * then decides from zlib's return code whether to stop.
 */
#include "ziplib/codecs/deflate.h"

#include <zlib.h>

#include <memory>
#include <string>

namespace ziplib {
namespace {

constexpr std::size_t kBufferSize = 1 << 16;

// Owns the z_stream so that every way out of deflate_decode() ends it.
struct Inflater {
  // Zeroed because inflateInit2 reads the allocator and input fields: null allocators select
  // zlib's own.
  z_stream strm{};
  bool open = false;
  ~Inflater() {
    if (open) inflateEnd(&strm);
  }
};

// zlib leaves msg null when it has no text for an error; the fallback avoids building a string
// from a null pointer.
std::string zlib_message(const z_stream& strm, const char* fallback) {
  return std::string("Deflate: ") + (strm.msg != nullptr ? strm.msg : fallback);
}

}  // namespace

CodecResult deflate_decode(Source& in, Sink& out, std::uint64_t uncompressed_size) {
  Inflater inflater;
  if (inflateInit2(&inflater.strm, -15) != Z_OK)
    return CodecResult::failure(CodecStatus::unsupported, "Deflate: cannot set up zlib");
  inflater.open = true;
  z_stream& strm = inflater.strm;

  auto input = std::make_unique<std::uint8_t[]>(kBufferSize);
  auto output = std::make_unique<std::uint8_t[]>(kBufferSize);
  std::uint64_t written = 0;
  bool input_done = false;

  for (;;) {
    if (strm.avail_in == 0 && !input_done) {
      std::size_t n = in.read(input.get(), kBufferSize);
      if (n == 0) {
        if (in.failed())
          return CodecResult::failure(CodecStatus::source_failed, "Deflate: read failed");
        // No more reads after this, but the loop goes on, since zlib may still hold output that
        // did not fit the last buffer.
        input_done = true;
      }
      strm.next_in = input.get();
      strm.avail_in = static_cast<uInt>(n);
    }
    strm.next_out = output.get();
    strm.avail_out = static_cast<uInt>(kBufferSize);
    int rc = inflate(&strm, Z_NO_FLUSH);
    std::size_t produced = kBufferSize - strm.avail_out;

    // Comparing with the space left, not adding to written, avoids overflow for huge declared
    // sizes. With 0 declared, the first byte produced fails and nothing is written.
    if (produced > uncompressed_size - written) {
      // Hand over what fits, then refuse the rest.
      std::size_t fits = static_cast<std::size_t>(uncompressed_size - written);
      if (fits != 0 && !out.write(output.get(), fits))
        return CodecResult::failure(CodecStatus::sink_failed, "write failed");
      return CodecResult::failure(CodecStatus::too_long,
                                  "Deflate: the stream holds more data than the declared size");
    }
    if (produced != 0 && !out.write(output.get(), produced))
      return CodecResult::failure(CodecStatus::sink_failed, "write failed");
    written += produced;

    // Checked after the write because the call that returns Z_STREAM_END usually also delivers the
    // last bytes.
    switch (rc) {
      case Z_STREAM_END:
        return CodecResult::success();
      case Z_OK:
        break;
      case Z_BUF_ERROR:
        // No progress was possible: zlib wants input that is not there.
        if (input_done)
          return CodecResult::failure(CodecStatus::truncated,
                                      "Deflate: the stream ends before its last block");
        break;
      case Z_DATA_ERROR:
        return CodecResult::failure(CodecStatus::corrupt, zlib_message(strm, "invalid data"));
      case Z_MEM_ERROR:
        return CodecResult::failure(CodecStatus::unsupported, "Deflate: out of memory");
      default:
        return CodecResult::failure(CodecStatus::corrupt, zlib_message(strm, "stream error"));
    }
    // A round that still produced output is not treated as the end, even with the input gone; the
    // next one may deliver more.
    if (input_done && strm.avail_in == 0 && produced == 0 && rc == Z_OK)
      return CodecResult::failure(CodecStatus::truncated,
                                  "Deflate: the stream ends before its last block");
  }
}

}  // namespace ziplib
