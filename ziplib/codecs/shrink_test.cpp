#include "ziplib/codecs/shrink.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ziplib/codecs/bit_writer.h"
#include "ziplib/codecs/legacy_test_support.h"

namespace ziplib {
namespace {

using legacy_test::Bytes;

struct Code {
  std::uint32_t value;
  unsigned bits;
};

// Packs codes LSB-first, as a shrinking encoder writes them.
Bytes pack(const std::vector<Code>& codes) {
  Bytes out;
  BitWriter bw(out);
  for (Code c : codes) bw.put(c.value, c.bits);
  bw.flush();
  return out;
}

Code c9(std::uint32_t v) { return {v, 9}; }
Code c10(std::uint32_t v) { return {v, 10}; }

const legacy_test::DecodeFn kShrink = [](Source& in, Sink& out, std::uint64_t size) {
  return shrink_decode(in, out, size);
};

struct Case {
  const char* what;
  std::vector<Code> codes;
  std::uint64_t size;
  CodecStatus status;
  std::string output;  // what must have been written, even on failure
};

TEST(Shrink, StreamsShowEachRule) {
  const Case cases[] = {
      {"bytes are codes 0-255", {c9('a'), c9('b'), c9('c')}, 3, CodecStatus::ok, "abc"},
      {"257 is the first two bytes",
       {c9('a'), c9('b'), c9(257), c9(258)},
       6,
       CodecStatus::ok,
       "ababba"},
      {"KwKwK: the code about to be defined",
       {c9('a'), c9(257), c9(258)},
       6,
       CodecStatus::ok,
       "aaaaaa"},
      {"256,1 widens the codes that follow",
       {c9('a'), c9(256), c9(1), c10('b'), c10(257), c10(258)},
       6,
       CodecStatus::ok,
       "ababba"},
      {"control codes may come first",
       {c9(256), c9(1), c10('x'), c10('y'), c10(257)},
       4,
       CodecStatus::ok,
       "xyxy"},
      // a, b, 257 (defines 258 = "ba"), c (defines 259 = "abc"): 257 is a
      // prefix now, 258 and 259 are leaves. 256,2 frees them; d defines the
      // lowest free code, 258 = "cd"; then 259 = "dc" and 257 is still "ab".
      {"256,2 frees leaves, reused lowest first",
       {c9('a'), c9('b'), c9(257), c9('c'), c9(256), c9(2), c9('d'), c9(258), c9(259), c9(257)},
       12,
       CodecStatus::ok,
       "ababcdcddcab"},
      {"a freed code is undefined again",
       {c9('a'), c9('b'), c9(257), c9('c'), c9(256), c9(2), c9(259)},
       10,
       CodecStatus::corrupt,
       "ababc"},
      // a, b (257 = "ab"), 257 (258 = "ba"): both leaves, so 256,2 frees the
      // previous code 257, and c defines 257 with itself as prefix.
      {"a code that is its own prefix ends the stream",
       {c9('a'), c9('b'), c9(257), c9(256), c9(2), c9('c'), c9(257)},
       10,
       CodecStatus::corrupt,
       "ababc"},
      // a, b, 257, c (259 = "abc": 257 is a prefix), d, 260 = "cd". 256,2
      // frees 258-261; x then defines 258 with the freed 260 as prefix. Two
      // 257s later, 260 is "aba", and 258 follows it: "abax", longer than
      // the "cdx" it was when defined.
      {"a freed prefix taken again changes its followers' strings",
       {c9('a'), c9('b'), c9(257), c9('c'), c9('d'), c9(260), c9(256), c9(2), c9('x'), c9(257),
        c9(257), c9(258), c9(258)},
       21,
       CodecStatus::ok,
       "ababcdcdxabababaxabax"},
      {"stops at the declared size, ignoring what follows",
       {c9('a'), c9('b'), c9(400), c9(400)},
       2,
       CodecStatus::ok,
       "ab"},
      {"nothing to decode", {}, 0, CodecStatus::ok, ""},
      {"first code not a byte", {c9(257)}, 2, CodecStatus::corrupt, ""},
      {"code beyond the next free one", {c9('a'), c9('b'), c9(259)}, 5, CodecStatus::corrupt, "ab"},
      {"the control code is no string", {c9('a'), c9(256), c9(3)}, 3, CodecStatus::corrupt, "a"},
      {"input ends early", {c9('a'), c9('b'), c9('c')}, 10, CodecStatus::truncated, "abc"},
      {"last string passes the declared size",
       {c9('a'), c9('b'), c9(257)},
       3,
       CodecStatus::too_long,
       "aba"},
  };
  for (const Case& c : cases) {
    for (std::size_t chunk : {std::size_t{1}, SIZE_MAX}) {
      SCOPED_TRACE(std::string(c.what) + (chunk == 1 ? " (byte by byte)" : ""));
      legacy_test::Decoded d = legacy_test::decode(kShrink, pack(c.codes), c.size, chunk);
      EXPECT_EQ(d.result.status, c.status) << d.result.message;
      EXPECT_EQ(std::string(d.bytes.begin(), d.bytes.end()), c.output);
    }
  }
}

TEST(Shrink, CodeSizeGrowsToThirteenBitsAndNoFurther) {
  std::vector<Code> codes{c9('a')};
  unsigned bits = 9;
  for (; bits < 13; ++bits) {
    codes.push_back({256, bits});
    codes.push_back({1, bits});
  }
  codes.push_back({'b', 13});
  codes.push_back({257, 13});
  legacy_test::Decoded d = legacy_test::decode(kShrink, pack(codes), 4);
  EXPECT_TRUE(d.result.ok()) << d.result.message;
  EXPECT_EQ(std::string(d.bytes.begin(), d.bytes.end()), "abab");

  codes.push_back({256, 13});
  codes.push_back({1, 13});  // a 14-bit code is no longer Shrink
  d = legacy_test::decode(kShrink, pack(codes), 10);
  EXPECT_EQ(d.result.status, CodecStatus::corrupt);
}

TEST(Shrink, FullTableStopsDefiningUntilCleared) {
  // a, 257 (KwKwK: 257 = "aa"), x (258 = "aax", so 257 is a prefix), then
  // 7933 y's define 259-8191. The table is full: z and 8191 define nothing.
  // After q, 256,2 frees every leaf, that is all but 257, and r takes the
  // lowest free code: 258 = "qr".
  std::vector<Code> codes;
  for (unsigned bits = 9; bits < 13; ++bits) {
    codes.push_back({256, bits});
    codes.push_back({1, bits});
  }
  std::string expect;
  auto add = [&](std::uint32_t code, const std::string& spelled) {
    codes.push_back({code, 13});
    expect += spelled;
  };
  add('a', "a");
  add(257, "aa");
  add('x', "x");
  for (int i = 0; i < 7933; ++i) add('y', "y");
  add('z', "z");
  add(8191, "yy");
  add(258, "aax");
  add('q', "q");
  codes.push_back({256, 13});
  codes.push_back({2, 13});
  add('r', "r");
  add(258, "qr");
  add(257, "aa");
  add(259, "rq");  // defined by the 258 above
  legacy_test::Decoded d = legacy_test::decode(kShrink, pack(codes), expect.size());
  EXPECT_TRUE(d.result.ok()) << d.result.message;
  EXPECT_TRUE(std::string(d.bytes.begin(), d.bytes.end()) == expect);

  // 8191 was freed and is not the next free code.
  add(8191, "");
  d = legacy_test::decode(kShrink, pack(codes), expect.size() + 2);
  EXPECT_EQ(d.result.status, CodecStatus::corrupt);
}

TEST(Shrink, ReportsASinkThatRefusesBytes) {
  Bytes stream = pack({c9('a'), c9('b')});
  MemorySource src(stream);
  legacy_test::FailingSink sink;
  EXPECT_EQ(shrink_decode(src, sink, 2).status, CodecStatus::sink_failed);
}

TEST(Shrink, RealArchivesMatchTheirOriginals) {
  LEGACY_REQUIRE_FIXTURES();
  auto decode_member = [](Source& in, Sink& out, const ZipEntry& e) {
    return shrink_decode(in, out, e.uncompressed_size);
  };
  const legacy_test::FixtureArchive archives[] = {
      {"defacto2-server/PKZ80A1.ZIP", "defacto2-server/uncompress", 8, 8},  // PKZIP 0.80
      {"defacto2-server/PKZ110ES.ZIP", "defacto2-server/uncompress", 8, 8},
      {"defacto2-server/PKZ110.ZIP", "defacto2-server/uncompress", 1, 1},
      {"defacto2-server/PKZ80B1.ZIP", "defacto2-server/uncompress", 1, 1},  // beside Reduce
      {"commons-compress/SHRUNK.ZIP", "commons-compress", 2, 2},
      {"defacto2-archive/HWSHRINK.ZIP", "defacto2-archive", 3, 3},
      {"defacto2-archive/example-s.zip", "", 1, 0},
      {"zip-rs/legacy/shrink.zip", "zip-rs/folder", 1, 1},
  };
  legacy_test::check_archives(archives, 1, 1, decode_member);
}

}  // namespace
}  // namespace ziplib
