// Encodes arbitrary bytes with the Deflate encoder and inflates them again
// with zlib: the stream must give back exactly the input and end there.
//
// Byte 0 chooses: bit 0 two jobs (else one), bit 1 segments of 32K (else
// 16K), bits 2-3 zopfli's iterations (1 to 4). The rest, up to 64 KB, is
// the data, fed to the encoder in pieces of odd sizes.
#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "ziplib/codecs/deflate_encoder.h"
#include "ziplib/io/memory_stream.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::uint8_t choice = data[0];
  const std::uint8_t* input = data + 1;
  const std::size_t n = std::min<std::size_t>(size - 1, 64 << 10);
  ziplib::DeflateEncodeOptions options;
  options.segment = (choice & 2) ? 32 << 10 : 16 << 10;
  options.iterations = 1 + ((choice >> 2) & 3);
  ziplib::VectorSink out;
  ziplib::DeflateStreamEncoder encoder(out, (choice & 1) ? 2 : 1, 1, options);
  std::size_t at = 0, piece = 1;
  while (at < n) {
    std::size_t k = std::min(piece, n - at);
    if (!encoder.write(input + at, k)) std::abort();
    at += k;
    piece = piece * 5 + 3;
  }
  if (!encoder.finish() || encoder.bytes() != out.bytes.size()) std::abort();

  std::vector<std::uint8_t> back(n + 1);
  z_stream z{};
  if (inflateInit2(&z, -15) != Z_OK) std::abort();
  z.next_in = out.bytes.data();
  z.avail_in = static_cast<uInt>(out.bytes.size());
  z.next_out = back.data();
  z.avail_out = static_cast<uInt>(back.size());
  int rc = inflate(&z, Z_FINISH);
  if (rc != Z_STREAM_END || z.avail_in != 0 || z.total_out != n) std::abort();
  if (!std::equal(input, input + n, back.begin())) std::abort();
  inflateEnd(&z);
  return 0;
}
