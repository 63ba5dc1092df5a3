// Encodes arbitrary bytes (up to the most the Shrink encoder takes) with the
// Shrink encoder and decodes them again: the decoder must give back exactly
// the input, and the encoder must refuse nothing it was meant to take.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "ziplib/codecs/shrink.h"
#include "ziplib/codecs/shrink_encoder.h"
#include "ziplib/io/memory_stream.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::span<const std::uint8_t> input(data, std::min(size, ziplib::kShrinkMaxInput));
  std::vector<std::uint8_t> packed = ziplib::shrink_encode(input);
  if (packed.empty()) std::abort();
  ziplib::MemorySource src(packed);
  ziplib::VectorSink out;
  ziplib::CodecResult r = ziplib::shrink_decode(src, out, input.size());
  if (!r.ok()) std::abort();
  if (out.bytes.size() != input.size()) std::abort();
  if (!std::equal(out.bytes.begin(), out.bytes.end(), input.begin())) std::abort();
  return 0;
}
