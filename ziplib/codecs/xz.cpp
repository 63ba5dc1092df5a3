/*
 * Runs liblzma decoders from a Source to a Sink and works out beforehand how much memory an XZ
 * stream needs. xz_decoder_memory() reads the first block header and yields a memlimit, which a
 * caller can pass to xz_decode_within(). That sets up a stream decoder and gives it to
 * run_liblzma(), the loop that moves data through two fixed buffers and turns liblzma's return
 * codes into CodecStatus values. The lzma_stream belongs to the caller of run_liblzma(), which
 * never ends it.
 */
#include "ziplib/codecs/xz.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>

namespace ziplib {

namespace {
constexpr std::size_t kBufferSize = 1 << 16;
}  // namespace

CodecResult run_liblzma(lzma_stream& strm, Source& in, Sink& out, std::uint64_t uncompressed_size,
                        const char* name, bool ends_at_size) {
  auto input = std::make_unique<std::uint8_t[]>(kBufferSize);
  auto output = std::make_unique<std::uint8_t[]>(kBufferSize);
  std::uint64_t written = 0;
  lzma_action action = LZMA_RUN;
  strm.avail_in = 0;
  for (;;) {
    // Refills only once liblzma has taken all the input, so no unread byte is overwritten. After
    // the switch to LZMA_FINISH nothing is read again.
    if (strm.avail_in == 0 && action == LZMA_RUN) {
      std::size_t n = in.read(input.get(), kBufferSize);
      if (n == 0) {
        if (in.failed())
          return CodecResult::failure(CodecStatus::source_failed,
                                      std::string(name) + ": read failed");
        action = LZMA_FINISH;
      }
      strm.next_in = input.get();
      strm.avail_in = n;
    }
    strm.next_out = output.get();
    strm.avail_out = kBufferSize;
    lzma_ret rc = lzma_code(&strm, action);
    std::size_t produced = kBufferSize - strm.avail_out;
    // written never passes uncompressed_size, so the subtraction cannot wrap. With a declared size
    // of 100000, a first round of 65536 bytes leaves 34464; if the next yields 40000, 34464 are
    // written and the result is too_long.
    if (produced > uncompressed_size - written) {
      std::size_t fits = static_cast<std::size_t>(uncompressed_size - written);
      if (fits != 0 && !out.write(output.get(), fits))
        return CodecResult::failure(CodecStatus::sink_failed, "write failed");
      return CodecResult::failure(
          CodecStatus::too_long,
          std::string(name) + ": the stream holds more data than the declared size");
    }
    // Output goes out before rc is looked at, because the call that ends the stream or fails may
    // also have produced bytes.
    if (produced != 0 && !out.write(output.get(), produced))
      return CodecResult::failure(CodecStatus::sink_failed, "write failed");
    written += produced;

    std::string prefix = std::string(name) + ": ";
    switch (rc) {
      case LZMA_OK:
        break;
      case LZMA_STREAM_END:
        return CodecResult::success();
      // Each round offers an empty output buffer and refills spent input, so a lack of progress
      // means the input has ended. liblzma returns LZMA_OK for the first call without progress and
      // this code for the next.
      case LZMA_BUF_ERROR:
        return CodecResult::failure(CodecStatus::truncated, prefix + "the stream ends too early");
      case LZMA_MEMLIMIT_ERROR:
      case LZMA_MEM_ERROR:
        return CodecResult::failure(CodecStatus::no_memory,
                                    prefix + "the stream needs more memory than allowed");
      case LZMA_FORMAT_ERROR:
        return CodecResult::failure(CodecStatus::corrupt, prefix + "not a stream of this format");
      case LZMA_OPTIONS_ERROR:
        return CodecResult::failure(CodecStatus::unsupported, prefix + "unsupported options");
      case LZMA_DATA_ERROR:
        if (ends_at_size && written == uncompressed_size)
          return CodecResult::failure(CodecStatus::too_long,
                                      prefix + "the stream goes on past the declared size");
        return CodecResult::failure(CodecStatus::corrupt, prefix + "invalid data");
      default:
        return CodecResult::failure(CodecStatus::corrupt,
                                    prefix + "decoder error " + std::to_string(rc));
    }
  }
}

DecoderMemory xz_decoder_memory(std::span<const std::uint8_t> head, std::uint64_t uncompressed_size,
                                std::uint64_t* memory_limit) {
  // Buffers of run_liblzma(), the stream decoder's own state, the filters
  // other than LZMA2 (BCJ, delta: small).
  constexpr std::uint64_t kOverhead = std::uint64_t{2} << 20;
  DecoderMemory need;
  *memory_limit = kLiblzmaMemoryLimit;
  lzma_stream_flags stream{};
  // The stream header takes 12 bytes, so head[12] is the first block header's size byte; 0 there
  // marks the index of a file without blocks. A value of 2 means (2 + 1) * 4 = 12 bytes.
  if (head.size() > 12 && lzma_stream_header_decode(&stream, head.data()) == LZMA_OK &&
      head[12] != 0) {
    lzma_filter filters[LZMA_FILTERS_MAX + 1];
    lzma_block block{};
    block.version = 1;
    block.check = stream.check;
    block.header_size = lzma_block_header_size_decode(head[12]);
    block.filters = filters;
    if (12 + block.header_size <= head.size() &&
        lzma_block_header_decode(&block, nullptr, head.data() + 12) == LZMA_OK) {
      std::uint64_t usage = lzma_raw_decoder_memusage(filters);
      // With a null allocator liblzma allocates the filter options with malloc(), so they are
      // freed here, after the memory usage was computed from them.
      for (std::size_t i = 0; filters[i].id != LZMA_VLI_UNKNOWN; ++i) std::free(filters[i].options);
      // UINT64_MAX means liblzma cannot use this filter chain; the limit then stays at the
      // maximum.
      if (usage != UINT64_MAX) *memory_limit = usage + kOverhead;
    }
  }
  // On refusal need.bytes is not set here, so refusal has to be checked first.
  if (*memory_limit > kLiblzmaMemoryLimit) {
    need.refusal =
        "XZ: the stream needs " + std::to_string(*memory_limit >> 20) + " MiB, more than allowed";
    return need;
  }
  // The dictionary's pages are touched only as far as the output goes.
  need.bytes = std::min(*memory_limit, uncompressed_size + 2 * kOverhead);
  return need;
}

CodecResult xz_decode_within(Source& in, Sink& out, std::uint64_t uncompressed_size,
                             std::uint64_t memory_limit) {
  LiblzmaStream s;
  if (lzma_stream_decoder(&s.strm, memory_limit, 0) != LZMA_OK)
    return CodecResult::failure(CodecStatus::unsupported, "XZ: cannot set up liblzma");
  // A .xz stream marks its own end, hence false for ends_at_size.
  return run_liblzma(s.strm, in, out, uncompressed_size, "XZ", false);
}

CodecResult xz_decode(Source& in, Sink& out, std::uint64_t uncompressed_size) {
  return xz_decode_within(in, out, uncompressed_size, kLiblzmaMemoryLimit);
}

}  // namespace ziplib
