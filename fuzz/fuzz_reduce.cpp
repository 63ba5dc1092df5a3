// Feeds arbitrary bytes to the Reduce decoder. The first three bytes give
// the declared size (up to 1 MB), the fourth how finely the input is handed
// over and, in its low two bits, the compression factor; the rest is the
// stream.
// Whatever the bytes, the decoder must return without a crash, never
// write more than the declared size, and write all of it when it succeeds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "fuzz/fuzz_decoder_common.h"
#include "ziplib/codecs/memory_stream.h"
#include "ziplib/codecs/reduce.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  std::uint64_t declared =
      (data[0] | (std::uint64_t{data[1]} << 8) | (std::uint64_t{data[2]} << 16)) % ((1u << 20) + 1);
  std::size_t chunk = (data[3] & 0x80) != 0 ? 1 + (data[3] & 0x78) : SIZE_MAX;
  ziplib::MemorySource src(std::span<const std::uint8_t>(data + 4, size - 4), chunk);
  ziplib::fuzz::CountingSink sink;
  ziplib::CodecResult result = ziplib::reduce_decode(src, sink, declared, 1 + (data[3] & 3));
  if (sink.total > declared) std::abort();
  if (result.ok() && sink.total != declared) std::abort();
  if (!result.ok() && result.message.empty()) std::abort();
  return 0;
}
