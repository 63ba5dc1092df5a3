// The decoders built on zlib, libbz2, liblzma and libzstd, fed streams that
// the same libraries encode here: round trips at several sizes and input
// chunkings, then truncated, damaged and over-long streams, one table for all.
#include <bzlib.h>
#include <gtest/gtest.h>
#include <lzma.h>
#include <zlib.h>
#include <zstd.h>

#include <functional>

#include "ziplib/codecs/bzip2.h"
#include "ziplib/codecs/deflate.h"
#include "ziplib/codecs/lzma.h"
#include "ziplib/codecs/xz.h"
#include "ziplib/codecs/zstd.h"
#include "ziplib/io/memory_stream.h"

namespace ziplib {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The negative window size makes zlib write raw Deflate, with no zlib header or checksum, as ZIP
// members hold it. deflateBound sizes the output so that a single Z_FINISH call can reach
// Z_STREAM_END.
Bytes deflate_raw(const Bytes& in) {
  z_stream s{};
  deflateInit2(&s, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  Bytes out(deflateBound(&s, in.size()) + 16);
  s.next_in = const_cast<Bytef*>(in.data());
  s.avail_in = static_cast<uInt>(in.size());
  s.next_out = out.data();
  s.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&s, Z_FINISH), Z_STREAM_END);
  out.resize(s.total_out);
  deflateEnd(&s);
  return out;
}

Bytes bzip2_compress(const Bytes& in) {
  // `size` goes in as the room available and comes back as the length written. An input of 3000
  // bytes gets 3000 + 60 + 1024 = 4084 bytes of room.
  unsigned size = static_cast<unsigned>(in.size() + in.size() / 50 + 1024);
  Bytes out(size);
  // An empty vector may have a null data pointer, which libbz2 refuses as a bad parameter, so
  // empty input is passed as "".
  EXPECT_EQ(BZ2_bzBuffToBuffCompress(
                reinterpret_cast<char*>(out.data()), &size,
                const_cast<char*>(in.empty() ? "" : reinterpret_cast<const char*>(in.data())),
                static_cast<unsigned>(in.size()), 9, 0, 0),
            BZ_OK);
  out.resize(size);
  return out;
}

Bytes xz_compress(const Bytes& in) {
  Bytes out(lzma_stream_buffer_bound(in.size()));
  // liblzma writes at `pos` and advances it, so afterwards it is the length of the stream.
  std::size_t pos = 0;
  EXPECT_EQ(lzma_easy_buffer_encode(6, LZMA_CHECK_CRC64, nullptr, in.data(), in.size(), out.data(),
                                    &pos, out.size()),
            LZMA_OK);
  out.resize(pos);
  return out;
}

// The ZIP form of LZMA: version, properties size, 5 property bytes, stream.
// With an end marker (LZMA1) or without (LZMA1EXT, no ALLOW_EOPM).
Bytes lzma_zip_compress(const Bytes& in, bool end_marker) {
  lzma_options_lzma opt;
  lzma_lzma_preset(&opt, 6);
  opt.dict_size = 1 << 20;
  // `opt` starts out uninitialized, so the fields that belong to LZMA1EXT are set here by hand.
  opt.ext_flags = 0;
  opt.ext_size_low = 0;
  opt.ext_size_high = 0;
  lzma_filter filters[2] = {{end_marker ? LZMA_FILTER_LZMA1 : LZMA_FILTER_LZMA1EXT, &opt},
                            {LZMA_VLI_UNKNOWN, nullptr}};
  // The properties size is the little-endian 5 in the third and fourth bytes. The five zeros after
  // it only hold the place that lzma_properties_encode fills at offset 4; the raw stream, which
  // has no header of its own, then starts at offset 9.
  Bytes out = {16, 2, 5, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(lzma_properties_encode(&filters[0], out.data() + 4), LZMA_OK);
  std::size_t start = out.size();
  out.resize(start + in.size() + in.size() / 2 + 1024);
  std::size_t pos = start;
  EXPECT_EQ(
      lzma_raw_buffer_encode(filters, nullptr, in.data(), in.size(), out.data(), &pos, out.size()),
      LZMA_OK);
  out.resize(pos);
  return out;
}

Bytes zstd_compress(const Bytes& in) {
  Bytes out(ZSTD_compressBound(in.size()));
  // `n` is either the compressed length or an error code, so it must be checked before it is used
  // as a size.
  std::size_t n = ZSTD_compress(out.data(), out.size(), in.data(), in.size(), 19);
  EXPECT_FALSE(ZSTD_isError(n));
  out.resize(n);
  return out;
}

// One row of the table that the LibraryCodecs tests loop over. `encode` and `decode` must agree on
// the format, down to whether LZMA carries an end marker.
struct Codec {
  const char* name;
  std::function<Bytes(const Bytes&)> encode;
  std::function<CodecResult(Source&, Sink&, std::uint64_t)> decode;
  Bytes bad_start;  // bytes that no stream of this format starts with
  // LZMA without an end marker stops at the declared size by definition.
  bool ends_at_declared_size = false;
};

// Each bad_start breaks a different early check: the reserved block type 3 in Deflate, one wrong
// signature byte in BZip2, XZ and Zstandard, a properties size of 6 in the first LZMA row, and a
// properties byte above 224 in the second.
std::vector<Codec> codecs() {
  return {
      {"Deflate", deflate_raw, deflate_decode, {0xFF, 0xFF, 0xFF}},
      {"BZip2", bzip2_compress, bzip2_decode, {'B', 'Z', 'x', '9'}},
      {"XZ", xz_compress, xz_decode, {0xFD, '7', 'z', 'Y', 'Z', 0}},
      {"Zstandard", zstd_compress, zstd_decode, {0x28, 0xB5, 0x2F, 0xFE}},
      {"LZMA with end marker",
       [](const Bytes& in) { return lzma_zip_compress(in, true); },
       [](Source& in, Sink& out, std::uint64_t size) {
         // The decoder is told about the end marker through its flags argument, so this has to
         // match the `true` given to the encoder; the row without a marker passes 0.
         return lzma_decode(in, out, size, kFlagLzmaEndMarker);
       },
       {9, 20, 6, 0, 0, 0, 0, 0, 0, 0}},
      {"LZMA without end marker",
       [](const Bytes& in) { return lzma_zip_compress(in, false); },
       [](Source& in, Sink& out, std::uint64_t size) { return lzma_decode(in, out, size, 0); },
       {9, 20, 5, 0, 0xFF, 0, 0, 1, 0},
       true},
  };
}

// Repeatable test data that mixes noise with a repeated phrase, giving the encoders both literals
// and matches. The seed is fixed, so a shorter sample is a prefix of a longer one.
Bytes sample(std::size_t n) {
  Bytes v;
  v.reserve(n);
  std::uint32_t x = 5;
  while (v.size() < n) {
    x = x * 1664525u + 1013904223u;
    // The top four bits choose: 3 of their 16 values add one noise byte, the others the
    // 21-character phrase, cut off where n is reached.
    if ((x >> 28) < 3)
      v.push_back(static_cast<std::uint8_t>(x >> 8));
    else
      for (const char* p = "old and new archives "; *p && v.size() < n; ++p)
        v.push_back(static_cast<std::uint8_t>(*p));
  }
  return v;
}

struct Decoded {
  CodecResult result;
  Bytes out;
};

// Decodes a whole stream from memory. `declared` is the size the decoder is told to expect, which
// some tests set wrong on purpose; `chunk` caps how much input the source hands over at a time.
Decoded run(const Codec& c, const Bytes& stream, std::uint64_t declared,
            std::size_t chunk = SIZE_MAX) {
  MemorySource in(stream, chunk);
  VectorSink out;
  CodecResult r = c.decode(in, out, declared);
  return {r, std::move(out.bytes)};
}

// The largest size exceeds both a 900,000-byte bzip2 block and the 1 MiB LZMA dictionary, so
// decoding has to go past one block and one window. Size 0 checks that an empty member still
// decodes cleanly.
TEST(LibraryCodecs, RoundTrips) {
  for (const Codec& c : codecs()) {
    for (std::size_t size :
         {std::size_t{0}, std::size_t{1}, std::size_t{70000}, std::size_t{1200000}}) {
      SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(size) + " bytes");
      Bytes plain = sample(size);
      Bytes stream = c.encode(plain);
      for (std::size_t chunk : {std::size_t{SIZE_MAX}, std::size_t{4093}}) {
        Decoded r = run(c, stream, plain.size(), chunk);
        ASSERT_TRUE(r.result.ok()) << r.result.message;
        EXPECT_TRUE(r.out == plain);
      }
    }
    Bytes plain = sample(3000);
    // Every multi-byte field and code is now split across reads, so a decoder that expects a whole
    // header in one read fails here.
    Decoded r = run(c, c.encode(plain), plain.size(), 1);  // one byte at a time
    EXPECT_TRUE(r.result.ok()) << c.name << ": " << r.result.message;
    EXPECT_TRUE(r.out == plain) << c.name;
  }
}

// Cuts range from no input at all to a single missing byte. In the last case much or all of the
// output may already be written, and the status must still be truncated.
TEST(LibraryCodecs, TruncatedStreamsAreReported) {
  Bytes plain = sample(200000);
  for (const Codec& c : codecs()) {
    Bytes stream = c.encode(plain);
    for (std::size_t keep :
         {std::size_t{0}, std::size_t{5}, stream.size() / 2, stream.size() - 1}) {
      SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(keep) + " of " +
                   std::to_string(stream.size()));
      Decoded r = run(c, Bytes(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(keep)),
                      plain.size());
      EXPECT_EQ(r.result.status, CodecStatus::truncated) << r.result.message;
      EXPECT_NE(r.result.message, "");
      EXPECT_LE(r.out.size(), plain.size());
    }
  }
}

TEST(LibraryCodecs, DamagedStartIsCorrupt) {
  for (const Codec& c : codecs()) {
    Bytes stream = c.bad_start;
    // The padding gives the decoder enough input to reject the start as corrupt instead of running
    // out and reporting truncated.
    stream.resize(stream.size() + 64, 0x5A);
    Decoded r = run(c, stream, 1000);
    EXPECT_EQ(r.result.status, CodecStatus::corrupt) << c.name << ": " << r.result.message;
    EXPECT_NE(r.result.message, "") << c.name;
    EXPECT_TRUE(r.out.empty()) << c.name;
  }
}

// The declared size is too small in every case, by a single byte for 299999. The decoder must
// deliver exactly that many correct bytes and then report too_long, even when the declared size is
// 0.
TEST(LibraryCodecs, NeverWritesPastTheDeclaredSize) {
  Bytes plain = sample(300000);
  for (const Codec& c : codecs()) {
    Bytes stream = c.encode(plain);
    for (std::uint64_t declared :
         {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{65536}, std::uint64_t{299999}}) {
      SCOPED_TRACE(std::string(c.name) + ", declared " + std::to_string(declared));
      Decoded r = run(c, stream, declared);
      EXPECT_EQ(r.result.status, CodecStatus::too_long) << r.result.message;
      // Must stop the test on failure: the comparison below runs over the length of r.out and
      // would read past `plain` if the output were longer than it.
      ASSERT_EQ(r.out.size(), declared);
      EXPECT_TRUE(std::equal(r.out.begin(), r.out.end(), plain.begin()));
    }
  }
}

// Bytes after the end of a stream are not part of the member's output.
TEST(LibraryCodecs, StopsAtTheEndOfTheStream) {
  Bytes plain = sample(5000);
  for (const Codec& c : codecs()) {
    if (c.ends_at_declared_size) continue;
    Bytes stream = c.encode(plain);
    // The stream ends at 5000 bytes with 6000 declared, and the result must still be ok: output
    // shorter than declared is not an error to these decoders, so a caller has to compare the
    // sizes itself.
    Decoded r = run(c, stream, plain.size() + 1000);
    EXPECT_TRUE(r.result.ok()) << c.name << ": " << r.result.message;
    EXPECT_TRUE(r.out == plain) << c.name;
  }
}

// Input that ends inside the header must be told apart from a header with bad values. The size
// bytes 5, 1 mean 5 + 256 = 261, which catches a reader that looks at the low byte alone, and 225
// is the first value past the largest valid lc/lp/pb byte, 9 * 5 * 5 - 1 = 224.
TEST(Lzma, RefusesBadZipHeaders) {
  struct Case {
    const char* name;
    Bytes header;
    CodecStatus expected;
  } cases[] = {
      {"empty", {}, CodecStatus::truncated},
      {"cut in the version", {9}, CodecStatus::truncated},
      {"cut in the properties", {9, 20, 5, 0, 0x5D, 0}, CodecStatus::truncated},
      {"properties of 4 bytes", {9, 20, 4, 0, 0x5D, 0, 0, 1}, CodecStatus::corrupt},
      {"properties of 261 bytes", {9, 20, 5, 1, 0x5D, 0, 0, 1, 0}, CodecStatus::corrupt},
      {"lc/lp/pb byte out of range",
       {9, 20, 5, 0, 225, 0, 0, 1, 0, 0, 0, 0, 0},
       CodecStatus::corrupt},
  };
  for (const Case& c : cases) {
    MemorySource in(c.header);
    VectorSink out;
    CodecResult r = lzma_decode(in, out, 100, 0);
    EXPECT_EQ(r.status, c.expected) << c.name << ": " << r.message;
  }
}

}  // namespace
}  // namespace ziplib
