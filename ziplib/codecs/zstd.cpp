/*
 * Decompresses Zstandard data from a Source to a Sink and estimates the memory that takes. The
 * decoder refills one input buffer, lets libzstd fill one output buffer, and passes each piece on
 * before the next call. The declared size caps what reaches the sink, and failures of the source,
 * the sink, the data and memory come back as separate statuses. The window limit is shared: the
 * estimate is capped by it and the decoder enforces it.
 */
#include "ziplib/codecs/zstd.h"

#define ZSTD_STATIC_LINKING_ONLY  // ZSTD_estimateDStreamSize
#include <zstd.h>
#include <zstd_errors.h>

#include <memory>
#include <string>

namespace ziplib {
namespace {

// Frames asking for a window above 2^27 bytes (128 MiB, what `zstd --ultra
// -22` stays under unless told otherwise) are refused.
constexpr int kWindowLogMax = 27;

struct DStreamDeleter {
  void operator()(ZSTD_DStream* s) const { ZSTD_freeDStream(s); }
};

}  // namespace

DecoderMemory zstd_decoder_memory(std::uint64_t uncompressed_size) {
  std::uint64_t window = std::uint64_t{1} << kWindowLogMax;
  // The window is the declared size held between 1 KiB and 128 MiB: 500 bytes count as 1024, 1 MiB
  // as itself, 1 GiB as 128 MiB.
  if (uncompressed_size < window) window = uncompressed_size < 1024 ? 1024 : uncompressed_size;
  DecoderMemory need;
  // The stream's state with that window, and the buffers below.
  need.bytes =
      ZSTD_estimateDStreamSize(static_cast<std::size_t>(window)) + (std::uint64_t{1} << 20);
  return need;
}

CodecResult zstd_decode(Source& in, Sink& out, std::uint64_t uncompressed_size) {
  std::unique_ptr<ZSTD_DStream, DStreamDeleter> stream(ZSTD_createDStream());
  // The null test must stay first, so that a failed creation never reaches the libzstd calls. The
  // window limit is set before any input, as libzstd takes parameters only between frames.
  if (!stream || ZSTD_isError(ZSTD_initDStream(stream.get())) ||
      ZSTD_isError(ZSTD_DCtx_setParameter(stream.get(), ZSTD_d_windowLogMax, kWindowLogMax)))
    return CodecResult::failure(CodecStatus::unsupported, "Zstandard: cannot set up libzstd");

  const std::size_t in_size = ZSTD_DStreamInSize() > (1u << 16) ? ZSTD_DStreamInSize() : (1u << 16);
  const std::size_t out_size =
      ZSTD_DStreamOutSize() > (1u << 17) ? ZSTD_DStreamOutSize() : (1u << 17);
  auto input = std::make_unique<std::uint8_t[]>(in_size);
  auto output = std::make_unique<std::uint8_t[]>(out_size);
  ZSTD_inBuffer ib{input.get(), 0, 0};
  std::uint64_t written = 0;
  // Starting at 1 makes empty input end as truncated, not as a success with no data.
  std::size_t hint = 1;  // 0 once a frame is complete
  bool any_frame = false;

  for (;;) {
    if (ib.pos == ib.size) {
      std::size_t n = in.read(input.get(), in_size);
      if (n == 0) {
        // A read of 0 bytes means either the end or an error, so failed() is asked before the end
        // is judged.
        if (in.failed())
          return CodecResult::failure(CodecStatus::source_failed, "Zstandard: read failed");
        if (hint == 0 && any_frame) return CodecResult::success();
        return CodecResult::failure(CodecStatus::truncated,
                                    "Zstandard: the stream ends inside a frame");
      }
      ib = {input.get(), n, 0};
    }
    // Drain: a call may leave output pending even with all input taken.
    do {
      ZSTD_outBuffer ob{output.get(), out_size, 0};
      hint = ZSTD_decompressStream(stream.get(), &ob, &ib);
      if (ZSTD_isError(hint)) {
        ZSTD_ErrorCode code = ZSTD_getErrorCode(hint);
        if (code == ZSTD_error_memory_allocation)
          return CodecResult::failure(CodecStatus::no_memory, "Zstandard: out of memory");
        if (code == ZSTD_error_frameParameter_windowTooLarge)
          return CodecResult::failure(CodecStatus::no_memory,
                                      "Zstandard: the frame's window is larger than 128 MiB");
        return CodecResult::failure(CodecStatus::corrupt,
                                    std::string("Zstandard: ") + ZSTD_getErrorName(hint));
      }
      // written never exceeds uncompressed_size, so the subtraction cannot wrap. With 100 bytes
      // declared, 90 written and 20 more decoded, the sink gets 10 and the result is too_long.
      if (ob.pos > uncompressed_size - written) {
        std::size_t fits = static_cast<std::size_t>(uncompressed_size - written);
        if (fits != 0 && !out.write(output.get(), fits))
          return CodecResult::failure(CodecStatus::sink_failed, "write failed");
        return CodecResult::failure(CodecStatus::too_long,
                                    "Zstandard: the stream holds more data than the declared size");
      }
      if (ob.pos != 0 && !out.write(output.get(), ob.pos))
        return CodecResult::failure(CodecStatus::sink_failed, "write failed");
      written += ob.pos;
      if (hint == 0) any_frame = true;
      if (ob.pos < out_size) break;
    } while (true);
  }
}

}  // namespace ziplib
