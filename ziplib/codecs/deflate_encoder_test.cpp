#include "ziplib/codecs/deflate_encoder.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "ziplib/codecs/deflate.h"
#include "ziplib/io/memory_stream.h"

namespace ziplib {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes encode(const Bytes& data, unsigned jobs, unsigned threads, const DeflateEncodeOptions& o) {
  VectorSink out;
  DeflateStreamEncoder e(out, jobs, threads, o);
  // Fed in pieces of odd sizes.
  std::size_t at = 0, piece = 1;
  while (at < data.size()) {
    std::size_t n = std::min(piece, data.size() - at);
    EXPECT_TRUE(e.write(data.data() + at, n));
    at += n;
    piece = piece * 3 + 7;
  }
  EXPECT_TRUE(e.finish());
  EXPECT_EQ(e.bytes(), out.bytes.size());
  return out.bytes;
}

// zlib's inflate, as the peers decode it: the whole stream, ending with
// its final block exactly at its last byte.
bool inflates_to(const Bytes& stream, const Bytes& data) {
  Bytes back(data.size() + 1);
  z_stream z{};
  if (inflateInit2(&z, -15) != Z_OK) return false;
  z.next_in = const_cast<Bytes::value_type*>(stream.data());
  z.avail_in = static_cast<uInt>(stream.size());
  z.next_out = back.data();
  z.avail_out = static_cast<uInt>(back.size());
  int rc = inflate(&z, Z_FINISH);
  bool ok = rc == Z_STREAM_END && z.total_out == data.size() && z.avail_in == 0 &&
            std::equal(data.begin(), data.end(), back.begin());
  inflateEnd(&z);
  return ok;
}

Bytes text(std::size_t n, unsigned seed) {
  static const char* words[] = {"alpha ", "beta ", "gamma ", "delta\n", "epsilon ", "zeta "};
  std::mt19937 rng(seed);
  Bytes out;
  while (out.size() < n) {
    const char* w = words[rng() % 6];
    out.insert(out.end(), w, w + std::char_traits<char>::length(w));
  }
  out.resize(n);
  return out;
}

// Sizes around the segment, noise (which zopfli stores: a stored block's
// data must start on a byte boundary wherever the blocks before it end), a
// run across a cut, with small segments and with the default ones (where
// blocks are cut for their zopfli tables' size too): every stream inflates
// with zlib and with this library's decoder, and the bytes are the same for
// any number of jobs and threads.
TEST(DeflateEncoder, RoundTripsWithTheSameBytesForAnyJobsAndThreads) {
  DeflateEncodeOptions small;
  small.iterations = 1;
  small.segment = 1 << 14;
  DeflateEncodeOptions large;
  large.iterations = 1;
  std::mt19937 rng(4);
  Bytes noise(70000);
  for (auto& b : noise) b = static_cast<std::uint8_t>(rng());
  Bytes mixed = text(200000, 2);
  std::copy(noise.begin(), noise.end(), mixed.begin() + 30001);
  std::fill(mixed.begin() + 16000, mixed.begin() + 17000, 'z');
  Bytes long_mixed = text(200000, 5);
  long_mixed.insert(long_mixed.end(), noise.begin(), noise.end());
  Bytes more = text(300000, 6);
  long_mixed.insert(long_mixed.end(), more.begin(), more.end());
  struct Case {
    const char* name;
    Bytes data;
    const DeflateEncodeOptions& options;
  } cases[] = {{"empty", {}, small},
               {"one byte", Bytes(1, 'x'), small},
               {"one segment", text(1 << 14, 1), small},
               {"a segment and a byte", text((1 << 14) + 1, 3), small},
               {"noise", noise, small},
               {"mixed, many segments", mixed, small},
               {"mixed, default segments", mixed, large},
               {"long, mixed, default segments", long_mixed, large}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes one = encode(c.data, 1, 1, c.options);
    Bytes many = encode(c.data, 4, 3, c.options);
    EXPECT_TRUE(one == many) << "the bytes depend on jobs or threads";
    EXPECT_TRUE(inflates_to(many, c.data));
    MemorySource in(many);
    VectorSink back;
    CodecResult r = deflate_decode(in, back, c.data.size());
    ASSERT_TRUE(r.ok()) << r.message;
    EXPECT_TRUE(back.bytes == c.data);
  }
  // Text shrinks about as zlib's best does, or better.
  Bytes t = text(300000, 9);
  uLongf bound = compressBound(static_cast<uLong>(t.size()));
  Bytes z(bound);
  ASSERT_EQ(compress2(z.data(), &bound, t.data(), static_cast<uLong>(t.size()), 9), Z_OK);
  EXPECT_LE(encode(t, 2, 2, DeflateEncodeOptions{}).size(), bound);
}

}  // namespace
}  // namespace ziplib
