// Feeds arbitrary bytes to the Shrink decoder. The first three bytes give
// the declared size (up to 1 MB) and the fourth how finely the input is
// handed over; the rest is the stream.
// Whatever the bytes, the decoder must return without a crash, never
// write more than the declared size, and write all of it when it succeeds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "fuzz/fuzz_decoder_common.h"
#include "ziplib/codecs/shrink.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return ziplib::fuzz::run_sized_decoder(
      data, size, [](ziplib::Source& in, ziplib::Sink& out, std::uint64_t declared, std::uint8_t) {
        return ziplib::shrink_decode(in, out, declared);
      });
}
