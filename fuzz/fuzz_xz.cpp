// Arbitrary bytes as a xz stream, decoded with a 1 MB output limit.
#include "fuzz/fuzz_decoder_common.h"
#include "ziplib/codecs/xz.h"
#include "ziplib/io/memory_stream.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ziplib::MemorySource in({data, size});
  ziplib::fuzz::CountingSink out;
  ziplib::fuzz::check(ziplib::xz_decode(in, out, ziplib::fuzz::kOutputLimit));
  return 0;
}
