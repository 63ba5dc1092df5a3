#include "ziplib/codecs/lzma.h"

#include <lzma.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "ziplib/codecs/xz.h"

namespace ziplib {

CodecResult lzma_decode(Source& in, Sink& out, std::uint64_t uncompressed_size,
                        std::uint16_t flags) {
  // The ZIP LZMA header: version (2), properties size (2), properties.
  std::uint8_t header[9];
  std::size_t got = 0;
  auto fill = [&](std::size_t want) {
    while (got < want) {
      std::size_t n = in.read(header + got, want - got);
      if (n == 0) return false;
      got += n;
    }
    return true;
  };
  if (!fill(4)) {
    if (in.failed()) return CodecResult::failure(CodecStatus::source_failed, "LZMA: read failed");
    return CodecResult::failure(CodecStatus::truncated,
                                "LZMA: the data ends inside the LZMA header");
  }
  std::size_t props_size = header[2] | std::size_t{header[3]} << 8;
  if (props_size != 5)
    return CodecResult::failure(
        CodecStatus::corrupt,
        "LZMA: properties of " + std::to_string(props_size) + " bytes (5 expected)");
  if (!fill(4 + props_size)) {
    if (in.failed()) return CodecResult::failure(CodecStatus::source_failed, "LZMA: read failed");
    return CodecResult::failure(CodecStatus::truncated,
                                "LZMA: the data ends inside the LZMA header");
  }
  const std::uint8_t* props = header + 4;

  lzma_filter filters[2] = {{LZMA_FILTER_LZMA1EXT, nullptr}, {LZMA_VLI_UNKNOWN, nullptr}};
  if (lzma_properties_decode(&filters[0], nullptr, props, 5) != LZMA_OK)
    return CodecResult::failure(CodecStatus::corrupt, "LZMA: invalid properties (lc, lp, pb)");
  std::unique_ptr<lzma_options_lzma, decltype(&std::free)> options(
      static_cast<lzma_options_lzma*>(filters[0].options), &std::free);

  // No match reaches back past the start of the output, and the output stops
  // at the declared size: a dictionary larger than that is never used.
  std::uint64_t dict = options->dict_size;
  if (dict > uncompressed_size) dict = uncompressed_size;
  if (dict < LZMA_DICT_SIZE_MIN) dict = LZMA_DICT_SIZE_MIN;
  if (dict > kLiblzmaMemoryLimit)
    return CodecResult::failure(
        CodecStatus::unsupported,
        "LZMA: a dictionary of " + std::to_string(dict >> 20) + " MiB is more than allowed");
  options->dict_size = static_cast<std::uint32_t>(dict);

  if (flags & kFlagLzmaEndMarker) {
    // The end marker closes the stream; the declared size only caps it.
    options->ext_flags = 0;
    lzma_set_ext_size(*options, UINT64_MAX);
  } else {
    // No marker: the stream ends after exactly the declared size.
    // A marker right after the last byte is tolerated: some writers add
    // one without setting the flag.
    options->ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
    lzma_set_ext_size(*options, uncompressed_size);
  }

  LiblzmaStream s;
  if (lzma_raw_decoder(&s.strm, filters) != LZMA_OK)
    return CodecResult::failure(CodecStatus::unsupported, "LZMA: cannot set up liblzma");
  return run_liblzma(s.strm, in, out, uncompressed_size, "LZMA", (flags & kFlagLzmaEndMarker) == 0);
}

}  // namespace ziplib
