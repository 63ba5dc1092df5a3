// Arbitrary bytes as a ZIP PPMd member: three bytes of declared size (at
// most 1 MB), one control byte, then the data (header and stream). Bit 0 of
// the control byte keeps the header's model memory; without it the memory
// is set to 1 MiB, so that most runs stay small while the header is still
// read as it comes. The decoder must never write more than the declared
// size and must say why when it fails.
#include <vector>

#include "fuzz/fuzz_decoder_common.h"
#include "ziplib/codecs/ppmd.h"
#include "ziplib/io/memory_stream.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  std::uint64_t declared =
      (data[0] | (std::uint64_t{data[1]} << 8) | (std::uint64_t{data[2]} << 16)) % ((1u << 20) + 1);
  std::vector<std::uint8_t> stream(data + 4, data + size);
  if ((data[3] & 1) == 0 && stream.size() >= 2) {
    stream[0] &= 0x0F;
    stream[1] &= 0xF0;
  }
  ziplib::MemorySource in(stream);
  ziplib::fuzz::CountingSink out;
  ziplib::CodecResult r = ziplib::ppmd_decode(in, out, declared);
  if (out.total > declared) std::abort();
  ziplib::fuzz::check(r);
  return 0;
}
