#include "ziplib/codecs/deflate64.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <functional>

#include "ziplib/codecs/bit_writer.h"
#include "ziplib/io/memory_stream.h"

namespace ziplib {
namespace {

// Builds fixed-code and stored blocks bit by bit, and keeps the bytes they
// stand for, decoded the simple way, to compare with the decoder's output.
class StreamBuilder {
 public:
  StreamBuilder() : w_(bytes_) {}

  void block_header(bool last, unsigned type) {
    w_.put(last ? 1 : 0, 1);
    w_.put(type, 2);
  }
  // A Huffman code goes out from its first (most significant) bit.
  void code(std::uint32_t value, unsigned length) {
    for (unsigned i = length; i-- > 0;) w_.put((value >> i) & 1, 1);
  }
  // A symbol of the fixed literal/length code.
  void fixed_symbol(unsigned sym) {
    if (sym < 144)
      code(0x30 + sym, 8);
    else if (sym < 256)
      code(0x190 + sym - 144, 9);
    else if (sym < 280)
      code(sym - 256, 7);
    else
      code(0xC0 + sym - 280, 8);
  }
  void literal(std::uint8_t byte) {
    fixed_symbol(byte);
    plain.push_back(byte);
  }
  // A match coded with length code `lcode` + extra and distance code `dcode`
  // + extra (fixed distance codes are 5 bits).
  void match(unsigned lcode, unsigned lextra_bits, std::uint32_t lextra, std::uint32_t length,
             unsigned dcode, unsigned dextra_bits, std::uint32_t dextra, std::uint32_t distance) {
    fixed_symbol(lcode);
    w_.put(lextra, lextra_bits);
    code(dcode, 5);
    w_.put(dextra, dextra_bits);
    for (std::uint32_t i = 0; i < length; ++i) plain.push_back(plain[plain.size() - distance]);
  }
  void end_of_block() { fixed_symbol(256); }
  void stored(bool last, const std::vector<std::uint8_t>& data) {
    block_header(last, 0);
    w_.flush();
    std::uint16_t len = static_cast<std::uint16_t>(data.size());
    for (std::uint16_t v : {len, static_cast<std::uint16_t>(~len)}) {
      bytes_.push_back(static_cast<std::uint8_t>(v));
      bytes_.push_back(static_cast<std::uint8_t>(v >> 8));
    }
    bytes_.insert(bytes_.end(), data.begin(), data.end());
    plain.insert(plain.end(), data.begin(), data.end());
  }
  void raw_bits(std::uint32_t v, unsigned n) { w_.put(v, n); }
  std::vector<std::uint8_t> finish() {
    w_.flush();
    return bytes_;
  }

  std::vector<std::uint8_t> plain;

 private:
  std::vector<std::uint8_t> bytes_;
  BitWriter w_;
};

std::vector<std::uint8_t> pattern(std::size_t n, unsigned seed) {
  std::vector<std::uint8_t> v(n);
  std::uint32_t x = seed;
  for (auto& b : v) {
    x = x * 1103515245u + 12345u;
    b = static_cast<std::uint8_t>(x >> 16);
  }
  return v;
}

struct Outcome {
  CodecResult result;
  std::vector<std::uint8_t> bytes;
};

Outcome decode(const std::vector<std::uint8_t>& stream, std::uint64_t limit,
               std::size_t chunk = SIZE_MAX) {
  MemorySource in(stream, chunk);
  VectorSink out;
  CodecResult r = deflate64_decode(in, out, limit);
  return {r, std::move(out.bytes)};
}

// Streams that are valid and show one rule each.
TEST(Deflate64, DecodesTheRulesThatDifferFromDeflate) {
  struct Case {
    const char* name;
    std::function<void(StreamBuilder&)> build;
  } cases[] = {
      {"literals",
       [](StreamBuilder& b) {
         b.block_header(true, 1);
         for (char c : std::string("Deflate64")) b.literal(static_cast<std::uint8_t>(c));
         b.end_of_block();
       }},
      {"length code 285 takes 16 extra bits on base 3",
       [](StreamBuilder& b) {
         b.block_header(true, 1);
         b.literal('a');
         b.literal('b');
         b.match(285, 16, 65535, 65538, 1, 0, 0, 2);  // the longest match
         b.match(285, 16, 0, 3, 0, 0, 0, 1);          // the shortest under code 285
         b.end_of_block();
       }},
      {"distance codes 30 and 31 reach 64K back",
       [](StreamBuilder& b) {
         b.stored(false, pattern(65535, 7));
         b.stored(false, pattern(1000, 8));
         b.block_header(true, 1);
         b.match(257, 0, 0, 3, 30, 14, 0, 32769);
         b.match(258, 0, 0, 4, 30, 14, 16383, 49152);
         b.match(259, 0, 0, 5, 31, 14, 0, 49153);
         b.match(284, 5, 30, 257, 31, 14, 16383, 65536);  // the farthest a match reaches
         b.end_of_block();
       }},
      {"stored, empty stored and fixed blocks in turn",
       [](StreamBuilder& b) {
         b.stored(false, pattern(300, 1));
         b.stored(false, {});
         b.block_header(false, 1);
         b.match(265, 1, 1, 12, 16, 7, 40, 297);
         b.end_of_block();
         b.stored(true, pattern(10, 2));
       }},
      {"dynamic block with a single one-bit distance code",
       [](StreamBuilder& b) {
         // Literal/length codes: 'a' 1 bit (0), 256 and 257 2 bits (10, 11);
         // one distance code of 1 bit, an incomplete code Deflate allows.
         b.block_header(true, 2);
         b.raw_bits(258 - 257, 5);
         b.raw_bits(1 - 1, 5);
         b.raw_bits(18 - 4, 4);
         // Code length code: symbols 0, 1, 2 and 18 get 2 bits, in the
         // order 16 17 18 0 8 7 9 6 10 5 11 4 12 3 13 2 14 1.
         for (unsigned len : {0, 0, 2, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 2})
           b.raw_bits(len, 3);
         auto zeros = [&](unsigned n) {  // symbol 18: 11 + 7 bits zeros
           b.code(3, 2);
           b.raw_bits(n - 11, 7);
         };
         zeros(97);     // 0..96
         b.code(1, 2);  // 'a': 1
         zeros(138);    // 98..235
         zeros(20);     // 236..255
         b.code(2, 2);  // 256: 2
         b.code(2, 2);  // 257: 2
         b.code(1, 2);  // distance 0: 1
         b.code(0, 1);  // 'a'
         b.code(3, 2);  // length 3
         b.code(0, 1);  // distance 1
         b.code(2, 2);  // end of block
         b.plain = {'a', 'a', 'a', 'a'};
       }},
      {"a match overlapping its own output wraps around the window",
       [](StreamBuilder& b) {
         b.stored(false, pattern(65530, 3));
         b.block_header(true, 1);
         b.match(285, 16, 197, 200, 4, 1, 1, 6);
         b.end_of_block();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StreamBuilder b;
    c.build(b);
    std::vector<std::uint8_t> stream = b.finish();
    for (std::size_t chunk : {std::size_t{1}, std::size_t{7}, SIZE_MAX}) {
      Outcome o = decode(stream, b.plain.size(), chunk);
      ASSERT_TRUE(o.result.ok()) << o.result.message;
      EXPECT_EQ(o.bytes, b.plain);
    }
  }
}

// Streams that break a rule: each must stop with the right status, a
// message, and never more output than allowed.
TEST(Deflate64, RefusesBrokenStreams) {
  struct Case {
    const char* name;
    std::function<void(StreamBuilder&)> build;
    CodecStatus expected;
  } cases[] = {
      {"block type 3", [](StreamBuilder& b) { b.block_header(true, 3); }, CodecStatus::corrupt},
      {"stored length without its complement",
       [](StreamBuilder& b) {
         b.block_header(true, 0);
         b.raw_bits(0, 5);
         b.raw_bits(0x0010, 16);
         b.raw_bits(0x0010, 16);
       },
       CodecStatus::corrupt},
      {"distance before the start",
       [](StreamBuilder& b) {
         b.block_header(true, 1);
         b.literal('x');
         b.fixed_symbol(257);
         b.code(1, 5);  // distance 2, with one byte of history
         b.end_of_block();
       },
       CodecStatus::corrupt},
      {"length code 286",
       [](StreamBuilder& b) {
         b.block_header(true, 1);
         b.fixed_symbol(286);
       },
       CodecStatus::corrupt},
      {"dynamic block with 287 literal/length codes",
       [](StreamBuilder& b) {
         b.block_header(true, 2);
         b.raw_bits(30, 5);
         b.raw_bits(0, 5);
         b.raw_bits(0, 4);
       },
       CodecStatus::corrupt},
      {"over-subscribed code length code",
       [](StreamBuilder& b) {
         b.block_header(true, 2);
         b.raw_bits(0, 5);
         b.raw_bits(0, 5);
         b.raw_bits(0, 4);                              // 4 code length lengths follow
         for (int i = 0; i < 4; ++i) b.raw_bits(1, 3);  // four codes of 1 bit
       },
       CodecStatus::corrupt},
      {"no end of block",
       [](StreamBuilder& b) {
         b.block_header(true, 1);
         b.literal('q');
       },
       CodecStatus::truncated},
      {"no last block",
       [](StreamBuilder& b) {
         b.block_header(false, 1);
         b.literal('q');
         b.end_of_block();
       },
       CodecStatus::truncated},
      {"stored block cut short",
       [](StreamBuilder& b) {
         b.block_header(true, 0);
         b.raw_bits(0, 5);
         b.raw_bits(100, 16);
         b.raw_bits(~100u & 0xFFFF, 16);
         b.raw_bits(0x41, 8);
       },
       CodecStatus::truncated},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StreamBuilder b;
    c.build(b);
    Outcome o = decode(b.finish(), 1000);
    EXPECT_EQ(o.result.status, c.expected) << o.result.message;
    EXPECT_NE(o.result.message, "");
  }
  Outcome empty = decode({}, 10);
  EXPECT_EQ(empty.result.status, CodecStatus::truncated);
}

TEST(Deflate64, StopsAtTheDeclaredSize) {
  StreamBuilder b;
  b.stored(false, pattern(5000, 9));
  b.block_header(true, 1);
  b.literal('z');
  b.match(285, 16, 60000, 60003, 0, 0, 0, 1);
  b.end_of_block();
  std::vector<std::uint8_t> stream = b.finish();
  for (std::uint64_t limit :
       {std::uint64_t{0}, std::uint64_t{100}, std::uint64_t{5000}, std::uint64_t{5001},
        std::uint64_t{5002}, std::uint64_t{b.plain.size() - 1}}) {
    Outcome o = decode(stream, limit);
    EXPECT_EQ(o.result.status, CodecStatus::too_long) << limit;
    ASSERT_EQ(o.bytes.size(), limit);
    EXPECT_TRUE(std::equal(o.bytes.begin(), o.bytes.end(), b.plain.begin()));
  }
  EXPECT_TRUE(decode(stream, b.plain.size()).result.ok());
  // A larger declared size is no error here: the caller compares sizes.
  EXPECT_TRUE(decode(stream, b.plain.size() + 1).result.ok());
}

// Every prefix of a valid stream is truncated (or, cut inside the padding
// of the last byte, still complete); none may be taken for another stream.
TEST(Deflate64, EveryPrefixOfAStreamIsTruncated) {
  StreamBuilder b;
  b.stored(false, pattern(40, 4));
  b.block_header(true, 1);
  b.match(285, 16, 300, 303, 3, 0, 0, 4);
  b.literal('e');
  b.end_of_block();
  std::vector<std::uint8_t> stream = b.finish();
  for (std::size_t n = 0; n + 1 < stream.size(); ++n) {
    Outcome o = decode({stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(n)}, 10000);
    EXPECT_EQ(o.result.status, CodecStatus::truncated)
        << "prefix of " << n << " bytes: " << o.result.message;
    EXPECT_LE(o.bytes.size(), b.plain.size());
  }
}

// Deflate64 shares Deflate's dynamic blocks: a zlib stream that never uses
// length 258 (code 285) decodes the same under both. zlib's Huffman-only mode
// sends literals alone, so skewed byte frequencies give codes of up to 15
// bits; its normal mode on text without long repeats adds matches. Each is a
// stream from an independent encoder, checked byte for byte.
TEST(Deflate64, DecodesDynamicBlocksFromAnotherEncoder) {
  struct Case {
    const char* name;
    int strategy;
    std::vector<std::uint8_t> data;
  } cases[] = {
      {"skewed literals", Z_HUFFMAN_ONLY, {}},
      {"text with short repeats", Z_DEFAULT_STRATEGY, {}},
      {"random bytes", Z_DEFAULT_STRATEGY, pattern(100000, 5)},
  };
  // Symbol k appears about 1.6^k times: the code lengths go down to 15 bits.
  std::uint32_t x = 1;
  for (int k = 0; k < 40000 * 8; ++k) {
    x = x * 1664525u + 1013904223u;
    int sym = 0;
    for (std::uint32_t v = x; sym < 40 && (v & 3) != 0; v >>= 1) ++sym;
    cases[0].data.push_back(static_cast<std::uint8_t>(sym * 5 + (x >> 30)));
  }
  static const char* words[] = {"alpha ", "beta ", "gamma ", "delta\n", "window ", "of ", "64K "};
  while (cases[1].data.size() < 300000) {
    x = x * 1664525u + 1013904223u;
    for (const char* w = words[(x >> 16) % 7]; *w; ++w)
      cases[1].data.push_back(static_cast<std::uint8_t>(*w));
    cases[1].data.push_back(static_cast<std::uint8_t>('0' + (x >> 28)));
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    z_stream z{};
    ASSERT_EQ(deflateInit2(&z, 9, Z_DEFLATED, -15, 9, c.strategy), Z_OK);
    std::vector<std::uint8_t> stream(deflateBound(&z, c.data.size()) + 64);
    z.next_in = const_cast<Bytef*>(c.data.data());
    z.avail_in = static_cast<uInt>(c.data.size());
    z.next_out = stream.data();
    z.avail_out = static_cast<uInt>(stream.size());
    ASSERT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    stream.resize(z.total_out);
    deflateEnd(&z);
    for (std::size_t chunk : {std::size_t{3}, SIZE_MAX}) {
      Outcome o = decode(stream, c.data.size(), chunk);
      ASSERT_TRUE(o.result.ok()) << o.result.message;
      EXPECT_TRUE(o.bytes == c.data);
    }
  }
}

}  // namespace
}  // namespace ziplib
