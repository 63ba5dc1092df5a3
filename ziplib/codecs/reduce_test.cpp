/*
 * Builds small reduced streams by hand or with an encoder helper and checks the status and output
 * that reduce_decode gives for them, then does the same with streams and archives from the
 * fixtures. ReducedWriter writes the follower sets on construction, codes each later byte in the
 * context of the one before, and hands over the stream at finish(). rule_cases() pairs such
 * streams with expected results, and reduce_with() fits the decoder to the shared test helpers.
 */
#include "ziplib/codecs/reduce.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "ziplib/codecs/bit_writer.h"
#include "ziplib/codecs/legacy_test_support.h"

namespace ziplib {
namespace {

using legacy_test::Bytes;

// Writes reduced streams the way an encoder would: the follower sets, then
// each byte of the run-length layer coded against the byte before it.
class ReducedWriter {
 public:
  explicit ReducedWriter(std::map<std::uint8_t, Bytes> sets = {})
      : sets_(std::move(sets)), bw_(out_) {
    // The sets go out from byte 255 down to byte 0, each a 6-bit count and then its members. With
    // no sets at all that is 256 * 6 bits, exactly 192 zero bytes.
    for (int j = 255; j >= 0; --j) {
      const Bytes& set = follower_set(static_cast<std::uint8_t>(j));
      bw_.put(static_cast<std::uint32_t>(set.size()), 6);
      for (std::uint8_t b : set) bw_.put(b, 8);
    }
  }

  // One byte of the run-length layer.
  ReducedWriter& byte(std::uint8_t b) {
    const Bytes& set = follower_set(last_);
    auto it = std::find(set.begin(), set.end(), b);
    // Must be tested before the miss below: find() in an empty set also returns end(), but an
    // empty set has no flag bit in front of the plain byte.
    if (set.empty()) {
      bw_.put(b, 8);
    } else if (it == set.end()) {
      bw_.put(1, 1);
      bw_.put(b, 8);
    } else {
      // The index takes the fewest bits that can number the set, but at least one: 1 bit for a set
      // of 1 or 2, 2 bits for 3 or 4, 5 bits for 32.
      unsigned bits = 1;
      while ((1u << bits) < set.size()) ++bits;
      bw_.put(0, 1);
      bw_.put(static_cast<std::uint32_t>(it - set.begin()), bits);
    }
    last_ = b;
    return *this;
  }
  // Nothing is escaped: a 144 in s would start a copy, so a literal one is written as
  // byte(144).byte(0).
  ReducedWriter& text(const std::string& s) {
    for (char c : s) byte(static_cast<std::uint8_t>(c));
    return *this;
  }
  // A copy of len bytes (3 or more) from dist back, for factor f.
  ReducedWriter& copy(int f, unsigned dist, unsigned len) {
    // V holds the low 8 - f bits of length and the top f bits of distance, so dist may be at most
    // 256 << f. For factor 1, distance 257 and length 3, dist - 1 is 256, V is 0x80 and the low
    // distance byte is 0.
    unsigned len_bits = 8 - static_cast<unsigned>(f);
    unsigned mask = (1u << len_bits) - 1;
    unsigned l = len - 3;
    unsigned v_len = std::min(l, mask);
    byte(144);
    byte(static_cast<std::uint8_t>((((dist - 1) >> 8) << len_bits) | v_len));
    // A full length field announces one more length byte, even when that byte is 0. With factor 4,
    // length 18 gives l = 15 and an extra 0, and length 273 gives an extra 255.
    if (v_len == mask) byte(static_cast<std::uint8_t>(l - mask));
    byte(static_cast<std::uint8_t>((dist - 1) & 0xFF));
    return *this;
  }
  Bytes finish() {
    bw_.flush();
    return out_;
  }

 private:
  // Looks up with find() and falls back to a static empty set, so the returned reference stays
  // valid after the call.
  const Bytes& follower_set(std::uint8_t j) {
    static const Bytes kEmpty;
    auto it = sets_.find(j);
    return it == sets_.end() ? kEmpty : it->second;
  }

  std::map<std::uint8_t, Bytes> sets_;
  // Declared before bw_, which is constructed on it.
  Bytes out_;
  BitWriter bw_;
  // The first byte is coded in the context of byte 0.
  std::uint8_t last_ = 0;
};

legacy_test::DecodeFn reduce_with(int factor) {
  return [factor](Source& in, Sink& out, std::uint64_t size) {
    return reduce_decode(in, out, size, factor);
  };
}

std::string str(const Bytes& b) { return std::string(b.begin(), b.end()); }

struct Case {
  std::string what;
  Bytes stream;
  int factor;
  std::uint64_t size;
  CodecStatus status;
  // For failing cases too: the bytes expected to have reached the sink before the error.
  std::string output;
};

std::vector<Case> rule_cases() {
  std::vector<Case> cases;
  cases.push_back({"no follower sets: plain bytes", ReducedWriter().text("hello").finish(), 1, 5,
                   CodecStatus::ok, "hello"});
  // After 'a' (and after byte 0, where the stream starts) a set of three.
  std::map<std::uint8_t, Bytes> sets{{'a', {'b', 'c', 'a'}}, {0, {'a'}}, {'b', {'a'}}};
  // The first 'a' is index 0 of byte 0's set, 'c' after 'a' is index 1 in 2 bits, 'x' after 'a' is
  // a miss, and the 'a' after 'c' is plain because 'c' has no set.
  cases.push_back({"follower sets: an index, or a 1 bit and a plain byte",
                   ReducedWriter(sets).text("abacaxab").finish(), 2, 8, CodecStatus::ok,
                   "abacaxab"});
  // The expected literal is split because "\x90b" would take the b as another hex digit.
  cases.push_back({"DLE 0 is a single 144",
                   ReducedWriter().text("a").byte(144).byte(0).text("b").finish(), 3, 3,
                   CodecStatus::ok,
                   "a\x90"
                   "b"});
  for (int f = 1; f <= 4; ++f) {
    std::string name = " (factor " + std::to_string(f) + ")";
    // (V = 0 would be the single 144, so the shortest copy this near is 4.)
    cases.push_back({"a copy of 4 from 3 back" + name,
                     ReducedWriter().text("abc").copy(f, 3, 4).finish(), f, 7, CodecStatus::ok,
                     "abcabca"});
    // Only the distance bit in V tells 257 from 1; without it the copy would give "rrr".
    cases.push_back({"a copy of 3 from 257 back" + name,
                     ReducedWriter().text(std::string(256, 'q') + "r").copy(f, 257, 3).finish(), f,
                     260, CodecStatus::ok, std::string(256, 'q') + "r" + "qqq"});
    // The longest copy: all length bits set, plus a further byte of 255.
    unsigned longest = (1u << (8 - f)) - 1 + 255 + 3;
    cases.push_back({"the longest copy, overlapping" + name,
                     ReducedWriter().text("ab").copy(f, 2, longest).finish(), f, 2 + longest,
                     CodecStatus::ok, [&] {
                       std::string s;
                       while (s.size() < 2 + longest) s += "ab";
                       // The total is odd (387 for factor 1), so the loop ends one byte too long
                       // and the cut drops it.
                       return s.substr(0, 2 + longest);
                     }()});
    // The farthest copy uses the top f bits of V: 256 << f bytes back.
    unsigned farthest = 256u << f;
    std::string prefix;
    // A period of 23 shares no factor with 256, so losing some of the high distance bits would
    // copy different letters.
    for (unsigned i = 0; i < farthest; ++i) prefix += static_cast<char>('A' + i % 23);
    cases.push_back({"the farthest copy" + name,
                     ReducedWriter().text(prefix).copy(f, farthest, 4).finish(), f, farthest + 4,
                     CodecStatus::ok, prefix + prefix.substr(0, 4)});
    cases.push_back({"before the output lie zeros" + name,
                     ReducedWriter().text("xy").copy(f, 100, 5).finish(), f, 7, CodecStatus::ok,
                     std::string("xy") + std::string(5, '\0')});
  }
  // The sets fill 192 whole bytes and the text three more, so no padding bits are left that could
  // pass for a fourth byte.
  cases.push_back({"input ends early", ReducedWriter().text("abc").finish(), 1, 10,
                   CodecStatus::truncated, "abc"});
  cases.push_back({"copy passes the declared size",
                   ReducedWriter().text("abc").copy(4, 3, 6).finish(), 4, 7, CodecStatus::too_long,
                   "abcabca"});
  // The size is reached inside the literals, so the copy that fails the case above is never an
  // error here.
  cases.push_back({"stops at the declared size, ignoring what follows",
                   ReducedWriter().text("abc").copy(4, 3, 6).finish(), 4, 2, CodecStatus::ok,
                   "ab"});
  {
    Bytes bad;
    BitWriter bw(bad);
    bw.put(33, 6);  // a follower set of 33 bytes
    bw.flush();
    cases.push_back({"follower set of 33", bad, 1, 1, CodecStatus::corrupt, ""});
  }
  {
    // Byte 0's set has three members (2-bit index); index 3 is outside it.
    Bytes bad;
    // Written bit by bit, since ReducedWriter only emits indexes it has found in a set.
    BitWriter bw(bad);
    for (int j = 255; j >= 1; --j) bw.put(0, 6);
    bw.put(3, 6);
    bw.put('x', 8);
    bw.put('y', 8);
    bw.put('z', 8);
    bw.put(0, 1);
    bw.put(2, 2);  // 'z'
    bw.put(0, 8);  // after 'z': an empty set, so plain byte 0
    bw.put(0, 1);  // after byte 0 again: index 3 of its set
    bw.put(3, 2);
    bw.flush();
    // The length is given because the expected output ends in a zero byte, where a plain C string
    // would stop.
    cases.push_back(
        {"follower index outside its set", bad, 1, 5, CodecStatus::corrupt, std::string("z\0", 2)});
  }
  cases.push_back({"no bytes at all", {}, 1, 1, CodecStatus::truncated, ""});
  // Size 0 succeeds although even the follower sets are absent.
  cases.push_back({"nothing to decode, nothing read", {}, 1, 0, CodecStatus::ok, ""});
  return cases;
}

TEST(Reduce, StreamsShowEachRule) {
  for (const Case& c : rule_cases()) {
    // Both chunk sizes must give the same result, wherever the input is split.
    for (std::size_t chunk : {std::size_t{1}, SIZE_MAX}) {
      SCOPED_TRACE(c.what + (chunk == 1 ? " (byte by byte)" : ""));
      legacy_test::Decoded d = legacy_test::decode(reduce_with(c.factor), c.stream, c.size, chunk);
      EXPECT_EQ(d.result.status, c.status) << d.result.message;
      // Compared as a bool so that a failure prints a byte count, not thousands of binary
      // characters.
      EXPECT_TRUE(str(d.bytes) == c.output) << "got " << d.bytes.size() << " bytes";
    }
  }
}

TEST(Reduce, RejectsFactorsOtherThanOneToFour) {
  Bytes stream = ReducedWriter().text("a").finish();
  for (int factor : {0, 5, -1}) {
    legacy_test::Decoded d = legacy_test::decode(reduce_with(factor), stream, 1);
    EXPECT_EQ(d.result.status, CodecStatus::unsupported) << factor;
  }
}

TEST(Reduce, ReportsASinkThatRefusesBytes) {
  ReducedWriter w;
  w.text("abc");
  for (int i = 0; i < 1000; ++i) w.copy(2, 3, 300);  // more than one window of output
  Bytes stream = w.finish();
  MemorySource src(stream);
  legacy_test::FailingSink sink;
  // The size is exact, 3 + 1000 * 300, so the refusing sink is the only reason to fail.
  EXPECT_EQ(reduce_decode(src, sink, 300003, 2).status, CodecStatus::sink_failed);
}

TEST(Reduce, RawStreamsDecodeToTheirOutput) {
  LEGACY_REQUIRE_FIXTURES();
  // Both factor 4; the second from real PKZIP 0.92, ending in 1024 zero bytes
  // that copy from before the start of the output.
  auto hamlet = legacy_test::read_whole_file(legacy_test::fixtures_dir() /
                                             "zip-rs/legacy/implode_hamlet_2048.out");
  ASSERT_TRUE(hamlet.has_value());
  Bytes with_zeros = *hamlet;
  with_zeros.resize(with_zeros.size() + 1024, 0);
  struct Raw {
    const char* path;
    // A reference: hamlet and with_zeros must outlive the loop.
    const Bytes& expect;
  };
  for (Raw r : {Raw{"zip-rs/legacy/reduce_hamlet_2048.bin", *hamlet},
                Raw{"zip-rs/legacy/reduce_zero_reduced.bin", with_zeros}}) {
    SCOPED_TRACE(r.path);
    auto stream = legacy_test::read_whole_file(legacy_test::fixtures_dir() / r.path);
    ASSERT_TRUE(stream.has_value());
    legacy_test::Decoded d = legacy_test::decode(reduce_with(4), *stream, r.expect.size());
    EXPECT_TRUE(d.result.ok()) << d.result.message;
    EXPECT_TRUE(d.bytes == r.expect);
  }
}

TEST(Reduce, RealArchivesMatchTheirOriginals) {
  LEGACY_REQUIRE_FIXTURES();
  auto decode_member = [](Source& in, Sink& out, const ZipEntry& e) {
    // Methods 2 to 5 map to factors 1 to 4.
    return reduce_decode(in, out, e.uncompressed_size, e.method - 1);
  };
  const legacy_test::FixtureArchive archives[] = {
      // Real PKZIP 0.80, compression factors 1 to 4.
      {"defacto2-server/PKZ80B1.ZIP", "defacto2-server/uncompress", 7, 7},
      {"defacto2-server/PKZ80B2.ZIP", "defacto2-server/uncompress", 7, 7},
      {"defacto2-server/PKZ80B3.ZIP", "defacto2-server/uncompress", 7, 7},
      {"defacto2-server/PKZ80B4.ZIP", "defacto2-server/uncompress", 7, 7},
      {"defacto2-archive/HWREDUCE.ZIP", "defacto2-archive", 2, 2},
      {"defacto2-archive/example-r.zip", "", 1, 0},
      {"zip-rs/legacy/reduce.zip", "zip-rs/folder", 1, 1},
  };
  legacy_test::check_archives(archives, 2, 5, decode_member);
}

}  // namespace
}  // namespace ziplib
