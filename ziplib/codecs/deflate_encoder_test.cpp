#include "ziplib/codecs/deflate_encoder.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "ziplib/codecs/deflate.h"
#include "ziplib/io/memory_stream.h"

namespace ziplib {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes encode(const Bytes& data, unsigned jobs, unsigned threads, const DeflateEncodeOptions& o,
             std::uint64_t* optimized = nullptr) {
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
  if (optimized != nullptr) *optimized = e.optimized_bytes();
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

// The types of the stream's blocks, in order, as far as they can be walked
// without decoding codes: the walk ends at the first block that is not
// stored, with its type last.
std::vector<int> leading_block_types(const Bytes& stream) {
  std::vector<int> types;
  std::size_t bit = 0;
  auto get = [&](unsigned n) {
    unsigned v = 0;
    for (unsigned i = 0; i < n; ++i, ++bit) v |= ((stream[bit / 8] >> (bit % 8)) & 1u) << i;
    return v;
  };
  while (bit + 3 <= 8 * stream.size()) {
    bool final = get(1) != 0;
    int type = static_cast<int>(get(2));
    types.push_back(type);
    if (type != 0) break;
    bit = (bit + 7) / 8 * 8;
    if (bit / 8 + 4 > stream.size()) break;
    std::size_t len = stream[bit / 8] | stream[bit / 8 + 1] << 8;
    bit += 32 + 8 * len;
    if (final) break;
  }
  return types;
}

// Stored blocks of at most 65535 bytes, each segment in its own.
std::size_t stored_blocks(std::size_t n) {
  std::size_t blocks = 0;
  for (std::size_t at = 0; at < n; at += kDeflateSegment)
    blocks += (std::min(kDeflateSegment, n - at) + 65534) / 65535;
  return blocks;
}

// Extra bits of a Deflate distance.
unsigned distance_extra_bits(std::size_t d) {
  unsigned bits = 0;
  while ((std::size_t{4} << bits) < d) ++bits;
  return bits;
}

Bytes random_bytes(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  Bytes out(n);
  for (auto& b : out) b = static_cast<std::uint8_t>(rng());
  return out;
}

struct Encoded {
  Bytes stream;
  std::uint64_t optimized = 0;
};

// Encoded with one job on one thread and with several on several: the
// bytes must be the same, and they must inflate back to the data with zlib
// and with this library's decoder.
Encoded encode_checked(const Bytes& data, const DeflateEncodeOptions& options) {
  Encoded one, many;
  one.stream = encode(data, 1, 1, options, &one.optimized);
  many.stream = encode(data, 4, 3, options, &many.optimized);
  EXPECT_TRUE(one.stream == many.stream) << "the bytes depend on jobs or threads";
  EXPECT_EQ(one.optimized, many.optimized);
  EXPECT_TRUE(inflates_to(many.stream, data));
  MemorySource in(many.stream);
  VectorSink back;
  CodecResult r = deflate_decode(in, back, data.size());
  EXPECT_TRUE(r.ok()) << r.message;
  EXPECT_TRUE(back.bytes == data);
  return many;
}

// Data that does not shrink is stored without zopfli's effort: every
// block stored, the stream no larger than stored blocks make it.
TEST(DeflateEncoder, StoresDataThatDoesNotShrinkWithoutOptimizingIt) {
  for (std::size_t n : {std::size_t{1000}, std::size_t{70000}, std::size_t{(1 << 20) * 5 / 2}}) {
    SCOPED_TRACE(n);
    Bytes data = random_bytes(n, static_cast<unsigned>(n));
    Encoded e = encode_checked(data, DeflateEncodeOptions{});
    EXPECT_EQ(e.optimized, 0u);
    EXPECT_LE(e.stream.size(), n + 5 * stored_blocks(n) + 1);
    std::vector<int> types = leading_block_types(e.stream);
    EXPECT_EQ(types.size(), stored_blocks(n)) << "a block that is not stored";
    EXPECT_TRUE(std::all_of(types.begin(), types.end(), [](int t) { return t == 0; }));
  }
}

// Periodic data, the period's bytes random: after the first period, every
// 258 bytes are one match at the period's distance, 2 bits and the
// distance's extra bits, each segment with its own codes; no optimal
// parse but of the first period's literals (a block of their own). A
// period beyond the window leaves no match: stored.
TEST(DeflateEncoder, CodesPeriodicDataAsLongestMatchesWithoutOptimizingIt) {
  const std::size_t n = (std::size_t{1} << 20) * 5 / 2 + 77;
  const std::size_t segments = (n + kDeflateSegment - 1) / kDeflateSegment;
  for (std::size_t period : {1, 2, 3, 257, 40000}) {
    SCOPED_TRACE(period);
    Bytes pattern = random_bytes(period, static_cast<unsigned>(period));
    Bytes data(n);
    for (std::size_t i = 0; i < n; ++i) data[i] = pattern[i % period];
    Encoded e = encode_checked(data, DeflateEncodeOptions{});
    EXPECT_LE(e.optimized, period > 32768 ? 0 : period);
    double bound;
    if (period > 32768) {
      bound = static_cast<double>(n + 5 * stored_blocks(n) + 1);
    } else {
      // The first period as literals of up to 10 bits, the matches (one
      // more at each segment's end), a code table of 40 bytes a segment.
      double matches = static_cast<double>(n / 258 + segments);
      bound =
          (10.0 * static_cast<double>(period) + matches * (2 + distance_extra_bits(period))) / 8 +
          40.0 * static_cast<double>(segments);
    }
    EXPECT_LE(static_cast<double>(e.stream.size()), bound);
  }
}

// A run inside text: the text still gets zopfli's optimal parse, the run
// its longest matches, and the whole is smaller than zlib's best.
TEST(DeflateEncoder, OptimizesTextBesideARun) {
  Bytes data = text(200000, 12);
  data.insert(data.begin() + 100000, 300000, 'x');
  DeflateEncodeOptions o;
  o.iterations = 1;
  Encoded e = encode_checked(data, o);
  EXPECT_GT(e.optimized, 150000u);
  EXPECT_LT(e.optimized, data.size() - 250000);
  uLongf bound = compressBound(static_cast<uLong>(data.size()));
  Bytes z(bound);
  ASSERT_EQ(compress2(z.data(), &bound, data.data(), static_cast<uLong>(data.size()), 9), Z_OK);
  EXPECT_LT(e.stream.size(), bound);
}

}  // namespace
}  // namespace ziplib
