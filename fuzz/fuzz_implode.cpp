// Feeds arbitrary bytes to the Implode decoder. The first three bytes give
// the declared size (up to 1 MB), the fourth how finely the input is handed
// over and, in bits 1 and 2, the variant (general purpose flag bits 1 and 2);
// the rest is the stream.
// Whatever the bytes, the decoder must return without a crash, never
// write more than the declared size, and write all of it when it succeeds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "fuzz/fuzz_decoder_common.h"
#include "ziplib/codecs/implode.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return ziplib::fuzz::run_sized_decoder(
      data, size,
      [](ziplib::Source& in, ziplib::Sink& out, std::uint64_t declared, std::uint8_t control) {
        return ziplib::implode_decode(in, out, declared, static_cast<std::uint16_t>(control & 6));
      });
}
