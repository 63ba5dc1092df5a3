// Arbitrary bytes as a ZIP LZMA member (header and stream). The first byte
// picks the variant: its low bit sets the end-marker flag, the next bits a
// declared size from 0 to 1 MB, so that both ways of ending are reached.
#include "fuzz/fuzz_decoder_common.h"
#include "ziplib/codecs/lzma.h"
#include "ziplib/io/memory_stream.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  std::uint16_t flags = (data[0] & 1) ? ziplib::kFlagLzmaEndMarker : 0;
  std::uint64_t declared = (ziplib::fuzz::kOutputLimit >> 7) * (data[0] >> 1);
  ziplib::MemorySource in({data + 1, size - 1});
  ziplib::fuzz::CountingSink out;
  ziplib::fuzz::check(ziplib::lzma_decode(in, out, declared, flags));
  return 0;
}
