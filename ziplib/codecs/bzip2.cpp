/*
 * Decodes a bzip2 stream by running libbz2 over two 64K heap buffers. Each round refills the input
 * buffer from the Source if it is used up, decompresses into an empty output buffer, hands the
 * result to the Sink, and only then acts on libbz2's return code. The running total of bytes
 * written caps the output at the declared size.
 */
#include "ziplib/codecs/bzip2.h"

#include <bzlib.h>

#include <memory>

namespace ziplib {
namespace {

constexpr std::size_t kBufferSize = 1 << 16;

// The zeroed stream makes libbz2 use its default allocator. The flag goes up only after a
// successful init, so the destructor never ends a stream that was not set up.
struct Bunzipper {
  bz_stream strm{};
  bool open = false;
  ~Bunzipper() {
    if (open) BZ2_bzDecompressEnd(&strm);
  }
};

CodecResult corrupt(const char* what) {
  return CodecResult::failure(CodecStatus::corrupt, std::string("BZip2: ") + what);
}

}  // namespace

CodecResult bzip2_decode(Source& in, Sink& out, std::uint64_t uncompressed_size) {
  Bunzipper b;
  if (int rc = BZ2_bzDecompressInit(&b.strm, 0, 0); rc == BZ_MEM_ERROR)
    return CodecResult::failure(CodecStatus::no_memory, "BZip2: out of memory");
  else if (rc != BZ_OK)
    return CodecResult::failure(CodecStatus::unsupported, "BZip2: cannot set up libbz2");
  b.open = true;
  bz_stream& strm = b.strm;

  auto input = std::make_unique<char[]>(kBufferSize);
  auto output = std::make_unique<char[]>(kBufferSize);
  std::uint64_t written = 0;
  bool input_done = false;

  for (;;) {
    // Refill only an empty buffer: next_in goes back to its start, which would drop unread bytes.
    if (strm.avail_in == 0 && !input_done) {
      std::size_t n = in.read(reinterpret_cast<std::uint8_t*>(input.get()), kBufferSize);
      if (n == 0) {
        if (in.failed())
          return CodecResult::failure(CodecStatus::source_failed, "BZip2: read failed");
        input_done = true;
      }
      strm.next_in = input.get();
      strm.avail_in = static_cast<unsigned>(n);
    }
    strm.next_out = output.get();
    strm.avail_out = static_cast<unsigned>(kBufferSize);
    int rc = BZ2_bzDecompress(&strm);
    std::size_t produced = kBufferSize - strm.avail_out;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(output.get());

    // written never exceeds the declared size, so the subtraction cannot wrap. With 100000
    // declared and 65536 written, a round producing 40000 bytes delivers 34464 and then fails.
    if (produced > uncompressed_size - written) {
      std::size_t fits = static_cast<std::size_t>(uncompressed_size - written);
      if (fits != 0 && !out.write(bytes, fits))
        return CodecResult::failure(CodecStatus::sink_failed, "write failed");
      return CodecResult::failure(CodecStatus::too_long,
                                  "BZip2: the stream holds more data than the declared size");
    }
    if (produced != 0 && !out.write(bytes, produced))
      return CodecResult::failure(CodecStatus::sink_failed, "write failed");
    written += produced;

    switch (rc) {
      case BZ_STREAM_END:
        return CodecResult::success();
      case BZ_OK:
        break;
      case BZ_DATA_ERROR_MAGIC:
        return corrupt("not a bzip2 stream (no \"BZh\" signature)");
      case BZ_DATA_ERROR:
        return corrupt("invalid data (a block fails its check)");
      case BZ_MEM_ERROR:
        return CodecResult::failure(CodecStatus::no_memory, "BZip2: out of memory");
      default:
        return corrupt("stream error");
    }
    // libbz2 returns BZ_OK without progress when it needs input that is gone.
    if (input_done && strm.avail_in == 0 && produced == 0)
      return CodecResult::failure(CodecStatus::truncated,
                                  "BZip2: the stream ends before its end-of-stream record");
  }
}

}  // namespace ziplib
