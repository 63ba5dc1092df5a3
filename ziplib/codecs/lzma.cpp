#include "ziplib/codecs/lzma.h"

#include <lzma.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>

#include "ziplib/codecs/xz.h"

namespace ziplib {

namespace {

// The five property bytes as liblzma options, with the dictionary cut down
// to what the member can use: no match reaches back past the start of the
// output, and the output stops at the declared size. nullptr for invalid
// properties, or (with *refusal set) a dictionary above the limit.
lzma_options_lzma* decode_properties(const std::uint8_t* props, std::uint64_t uncompressed_size,
                                     std::string* refusal) {
  lzma_filter filter{LZMA_FILTER_LZMA1EXT, nullptr};
  if (lzma_properties_decode(&filter, nullptr, props, 5) != LZMA_OK) return nullptr;
  auto* options = static_cast<lzma_options_lzma*>(filter.options);
  std::uint64_t dict = options->dict_size;
  if (dict > uncompressed_size) dict = uncompressed_size;
  if (dict < LZMA_DICT_SIZE_MIN) dict = LZMA_DICT_SIZE_MIN;
  if (dict > kLiblzmaMemoryLimit) {
    *refusal = "LZMA: a dictionary of " + std::to_string(dict >> 20) + " MiB is more than allowed";
    std::free(options);
    return nullptr;
  }
  options->dict_size = static_cast<std::uint32_t>(dict);
  return options;
}

// The ZIP LZMA header: version (2 bytes), the properties' size (2 bytes,
// little-endian), the properties.
std::size_t properties_size(const std::uint8_t* header) {
  return header[2] | std::size_t{header[3]} << 8;
}

}  // namespace

DecoderMemory lzma_decoder_memory(std::span<const std::uint8_t> head,
                                  std::uint64_t uncompressed_size) {
  // Buffers of run_liblzma() and liblzma's own small state.
  constexpr std::uint64_t kOverhead = std::uint64_t{1} << 20;
  DecoderMemory need;
  lzma_options_lzma fallback{};
  std::unique_ptr<lzma_options_lzma, decltype(&std::free)> options(nullptr, &std::free);
  if (head.size() >= kLzmaHeadBytes && properties_size(head.data()) == 5)
    options.reset(decode_properties(head.data() + 4, uncompressed_size, &need.refusal));
  if (!need.refusal.empty()) return need;
  lzma_options_lzma* used = options.get();
  if (used == nullptr) {
    // Unreadable or invalid properties: the most valid ones could take (the
    // decoder refuses invalid ones before it allocates anything).
    fallback.dict_size = static_cast<std::uint32_t>(std::min<std::uint64_t>(
        std::max<std::uint64_t>(uncompressed_size, LZMA_DICT_SIZE_MIN), kLiblzmaMemoryLimit));
    fallback.lc = 4;
    fallback.lp = 0;
    fallback.pb = 0;
    used = &fallback;
  }
  lzma_filter filters[2] = {{LZMA_FILTER_LZMA1EXT, used}, {LZMA_VLI_UNKNOWN, nullptr}};
  std::uint64_t usage = lzma_raw_decoder_memusage(filters);
  if (usage == UINT64_MAX) usage = std::uint64_t{used->dict_size} + (std::uint64_t{32} << 20);
  need.bytes = usage + kOverhead;
  return need;
}

CodecResult lzma_decode(Source& in, Sink& out, std::uint64_t uncompressed_size,
                        std::uint16_t flags) {
  std::uint8_t header[9];  // the ZIP LZMA header, with 5 bytes of properties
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
  std::size_t props_size = properties_size(header);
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
  std::string refusal;
  std::unique_ptr<lzma_options_lzma, decltype(&std::free)> options(
      decode_properties(props, uncompressed_size, &refusal), &std::free);
  if (!options) {
    CodecStatus status = refusal.empty() ? CodecStatus::corrupt : CodecStatus::no_memory;
    return CodecResult::failure(
        status, refusal.empty() ? "LZMA: invalid properties (lc, lp, pb)" : refusal);
  }
  filters[0].options = options.get();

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
  lzma_ret rc = lzma_raw_decoder(&s.strm, filters);
  if (rc == LZMA_MEM_ERROR)
    return CodecResult::failure(CodecStatus::no_memory, "LZMA: not enough memory for the decoder");
  if (rc != LZMA_OK)
    return CodecResult::failure(CodecStatus::unsupported, "LZMA: cannot set up liblzma");
  return run_liblzma(s.strm, in, out, uncompressed_size, "LZMA", (flags & kFlagLzmaEndMarker) == 0);
}

}  // namespace ziplib
