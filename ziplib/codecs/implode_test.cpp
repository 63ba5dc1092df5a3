/*
 * Tests implode_decode on three kinds of input: streams written bit by bit, the output of
 * implode_encode, and stored fixtures. ImplodedWriter puts the tree descriptions into its stream
 * on construction and then appends one token per call, so a test spells out a stream as a chain
 * that ends in finish(). Two flag bits choose among four variants, and the same flags must go to
 * the writer and to the decoder. Most tests decode through legacy_test::decode with a function
 * from implode_with() and compare status and bytes, while the tests with a failing sink call
 * implode_decode directly.
 */
#include "ziplib/codecs/implode.h"

#include <bzlib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "ziplib/codecs/bit_writer.h"
#include "ziplib/codecs/implode_encoder.h"
#include "ziplib/codecs/legacy_test_support.h"
#include "ziplib/codecs/shannon_fano.h"

namespace ziplib {
namespace {

using legacy_test::Bytes;

// With this bit a distance has 7 low bits instead of 6. Together with the 6 bits chosen by the
// distance tree that gives 13 bits, a reach of 8192 bytes instead of 4096.
constexpr std::uint16_t k8K = 0x0002;
// With this bit literals are coded by a tree of their own instead of as plain 8 bits, and the
// shortest copy grows from 2 to 3 bytes.
constexpr std::uint16_t kThreeTrees = 0x0004;

// A complete set of n code lengths with some variety, never beyond max_len.
Bytes complete_lengths(std::size_t n, unsigned max_len, unsigned seed) {
  // The generator starts afresh from the seed on each call, so the lengths of one tree do not
  // depend on which trees were made before it.
  std::mt19937 rng(seed);
  return legacy_test::random_complete_lengths(n, max_len, rng);
}

// n - 2 codes of b bits and two of b + 1, for n = 2^b symbols: the b-bit
// pattern of all ones is no code.
Bytes gappy_lengths(std::size_t n) {
  // Finds the smallest b with 2^b >= n: 6 for 64 symbols, 8 for 256. For 64 symbols the lengths
  // then fill 62/64 + 2/128 = 63/64 of the code space, which leaves exactly one 6-bit pattern
  // unused.
  unsigned b = 0;
  while ((std::size_t{1} << b) < n) ++b;
  Bytes lengths(n, static_cast<std::uint8_t>(b));
  lengths[0] = lengths[1] = static_cast<std::uint8_t>(b + 1);
  return lengths;
}

enum class Tree { none, literal, length, distance };

// Writes imploded streams token by token, for one variant.
class ImplodedWriter {
 public:
  // `gappy` names a tree to give unused code space (gappy_lengths()).
  explicit ImplodedWriter(std::uint16_t flags, Tree gappy = Tree::none)
      : flags_(flags),
        bw_(out_),
        literal_(gappy == Tree::literal ? gappy_lengths(256) : complete_lengths(256, 13, 1)),
        length_(gappy == Tree::length ? gappy_lengths(64) : complete_lengths(64, 16, 2)),
        distance_(gappy == Tree::distance ? gappy_lengths(64) : complete_lengths(64, 9, 3)) {
    // The order of these calls is the order in the stream. The literal tree is left out entirely
    // in two-tree variants, although literal_ is filled in either way.
    if (three_trees()) tree(literal_, literal_codes_);
    tree(length_, length_codes_);
    tree(distance_, distance_codes_);
  }

  bool three_trees() const { return (flags_ & kThreeTrees) != 0; }
  unsigned min_match() const { return three_trees() ? 3 : 2; }
  unsigned low_bits() const { return (flags_ & k8K) != 0 ? 7 : 6; }

  // A literal is a 1 bit and then either its code from the literal tree or, with two trees, the
  // byte itself in 8 bits.
  ImplodedWriter& literal(std::uint8_t b) {
    bw_.put(1, 1);
    if (three_trees())
      bw_.put(literal_codes_[b], literal_[b]);
    else
      bw_.put(b, 8);
    return *this;
  }
  ImplodedWriter& text(const std::string& s) {
    for (char c : s) literal(static_cast<std::uint8_t>(c));
    return *this;
  }
  // A copy of len bytes from dist back.
  ImplodedWriter& copy(unsigned dist, unsigned len) {
    // Distances are stored less one. In an 8K variant, distance 200 becomes 199: the low 7 bits
    // are 71 and go out plain, and the high part is 1 and goes out as a code of the distance tree.
    unsigned d = dist - 1;
    bw_.put(0, 1);
    bw_.put(d & ((1u << low_bits()) - 1), low_bits());
    unsigned high = d >> low_bits();
    bw_.put(distance_codes_[high], distance_[high]);
    // Lengths are stored less the minimum. With two trees a copy of 318 bytes gives l = 316, so
    // symbol 63 is written, followed by 316 - 63 = 253 in 8 bits. A copy with l = 63 still needs
    // the extra byte, holding 0.
    unsigned l = len - min_match();
    unsigned symbol = l < 63 ? l : 63;
    bw_.put(length_codes_[symbol], length_[symbol]);
    if (symbol == 63) bw_.put(l - 63, 8);
    return *this;
  }
  // Plain bits, as they are: for patterns that are no token.
  ImplodedWriter& bits(std::uint32_t value, unsigned n) {
    bw_.put(value, n);
    return *this;
  }
  // The first bits of a copy up to its distance code, for high distance bits 0.
  ImplodedWriter& copy_start() {
    // One call writes both the 0 bit that marks a copy and the low distance bits, all 0. What the
    // caller appends next is read as a length code.
    bw_.put(0, 1 + low_bits());
    bw_.put(distance_codes_[0], distance_[0]);
    return *this;
  }
  Bytes finish() {
    // Tokens rarely end on a byte boundary, so the last partial byte must be flushed before the
    // bytes are taken.
    bw_.flush();
    return out_;
  }

 private:
  void tree(const Bytes& lengths, std::vector<std::uint16_t>& codes) {
    // The description and the codes both come from the same lengths, which is what lets the
    // decoder rebuild the codes used for the tokens.
    for (std::uint8_t b : shannon_fano::write_description(lengths)) bw_.put(b, 8);
    codes.resize(lengths.size());
    EXPECT_TRUE(shannon_fano::assign_codes(lengths, codes));
  }

  std::uint16_t flags_;
  // bw_ writes into out_, so out_ must be declared first. A copied writer would have a bw_ that
  // still wrote to the bytes of the original, so pass writers by reference.
  Bytes out_;
  BitWriter bw_;
  Bytes literal_, length_, distance_;
  std::vector<std::uint16_t> literal_codes_, length_codes_, distance_codes_;
};

// Binds the variant into a function of the shape legacy_test::decode() takes, which has no
// parameter for flags.
legacy_test::DecodeFn implode_with(std::uint16_t flags) {
  return [flags](Source& in, Sink& out, std::uint64_t size) {
    return implode_decode(in, out, size, flags);
  };
}

std::string str(const Bytes& b) { return std::string(b.begin(), b.end()); }

const char* variant_name(std::uint16_t flags) {
  // The mask keeps the two variant bits, so the flags of a real archive entry or of the encoder
  // can be passed unchanged. With both bits set the value is 6, which is the default branch.
  switch (flags & 6) {
    case 0:
      return "4K, two trees";
    case k8K:
      return "8K, two trees";
    case kThreeTrees:
      return "4K, three trees";
    default:
      return "8K, three trees";
  }
}

// One stream with the size declared to the decoder, and the status and bytes expected. For
// failures, output holds what must have reached the sink before the fault.
struct Case {
  std::string what;
  Bytes stream;
  std::uint64_t size;
  CodecStatus status;
  std::string output;
};

std::vector<Case> rule_cases(std::uint16_t flags) {
  std::vector<Case> cases;
  // Makes a new writer per case, so each stream has its own trees and starts from empty output.
  auto w = [flags] { return ImplodedWriter(flags); };
  const unsigned m = w().min_match();
  const unsigned window = (flags & k8K) != 0 ? 8192 : 4096;

  cases.push_back({"literals", w().text("hello").finish(), 5, CodecStatus::ok, "hello"});
  cases.push_back({"the shortest copy: length symbol 0", w().text("abcd").copy(4, m).finish(),
                   4 + m, CodecStatus::ok, "abcd" + std::string("abcd").substr(0, m)});
  // The distance of 2 is far shorter than the length, so the copy reads bytes it has itself just
  // written. With m = 3 the output has 67 bytes and ends in half a pair, hence the substr().
  cases.push_back(
      {"length symbol 62", w().text("ab").copy(2, 62 + m).finish(), 64 + m, CodecStatus::ok, [&] {
         std::string s;
         while (s.size() < 64 + m) s += "ab";
         return s.substr(0, 64 + m);
       }()});
  // Symbol 63 takes 8 more bits: 63 + m + 255 is the longest copy.
  for (unsigned extra : {0u, 1u, 255u}) {
    unsigned len = 63 + m + extra;
    cases.push_back({"length symbol 63 plus " + std::to_string(extra),
                     w().text("z").copy(1, len).finish(), 1 + len, CodecStatus::ok,
                     std::string(1 + len, 'z')});
  }
  std::string far;
  // The period of 19 does not divide either window size, so a distance that is off by one shows up
  // in the output. The farthest copy has all distance bits set: 4095 splits into 63 low and 63
  // high.
  for (unsigned i = 0; i < window; ++i) far += static_cast<char>('a' + i % 19);
  cases.push_back({"the farthest copy: the whole window back",
                   w().text(far).copy(window, 5).finish(), window + 5, CodecStatus::ok,
                   far + far.substr(0, 5)});
  // Only two bytes exist when the copy starts, so all four source positions lie before the start
  // of the output.
  cases.push_back({"before the output lie zeros", w().text("xy").copy(window, 4).finish(), 6,
                   CodecStatus::ok, std::string("xy") + std::string(4, '\0')});
  cases.push_back(
      {"input ends early", w().text("abc").finish(), 20, CodecStatus::truncated, "abc"});
  // The copy would end at byte 8 of a declared 6. The part that fits is still delivered, and the
  // status tells that the token ran over.
  cases.push_back({"copy passes the declared size", w().text("abc").copy(3, 5).finish(), 6,
                   CodecStatus::too_long, "abcabc"});
  // Here the declared size is reached between two tokens, so the same stream is no error: the
  // third literal and the copy are not looked at.
  cases.push_back({"stops at the declared size, ignoring what follows",
                   w().text("abc").copy(3, 5).finish(), 2, CodecStatus::ok, "ab"});
  cases.push_back({"trees cut short", {0x03, 0x15}, 4, CodecStatus::truncated, ""});
  return cases;
}

TEST(Implode, StreamsShowEachRuleInEachVariant) {
  for (std::uint16_t flags :
       {std::uint16_t{0}, k8K, kThreeTrees, std::uint16_t{k8K | kThreeTrees}}) {
    for (const Case& c : rule_cases(flags)) {
      // Input of one byte at a time makes codes and bit fields straddle the end of the available
      // input, which a single large piece hardly does.
      for (std::size_t chunk : {std::size_t{1}, SIZE_MAX}) {
        SCOPED_TRACE(std::string(variant_name(flags)) + ": " + c.what +
                     (chunk == 1 ? " (byte by byte)" : ""));
        legacy_test::Decoded d = legacy_test::decode(implode_with(flags), c.stream, c.size, chunk);
        EXPECT_EQ(d.result.status, c.status) << d.result.message;
        // EXPECT_TRUE on the comparison keeps a failure message to a byte count instead of
        // printing both strings, which can exceed 8000 bytes.
        EXPECT_TRUE(str(d.bytes) == c.output) << "got " << d.bytes.size() << " bytes";
      }
    }
  }
}

TEST(Implode, VariantBitsChangeTheReading) {
  // The same bits read as another variant give other bytes (or fail): the
  // decoder really follows flag bits 1 and 2.
  Bytes stream = ImplodedWriter(k8K).text("abcdefgh").copy(200, 9).finish();
  legacy_test::Decoded right = legacy_test::decode(implode_with(k8K), stream, 17);
  ASSERT_TRUE(right.result.ok()) << right.result.message;
  legacy_test::Decoded wrong = legacy_test::decode(implode_with(0), stream, 17);
  // Either outcome is acceptable for the wrong variant, a failure or different bytes, so only
  // success with equal bytes fails the test.
  EXPECT_FALSE(wrong.result.ok() && wrong.bytes == right.bytes);
  // 0xFFF9 has all bits set except 1 and 2. Joined with k8K it gives 0xFFFB, which still means 8K
  // with two trees.
  legacy_test::Decoded other_bits =
      legacy_test::decode(implode_with(static_cast<std::uint16_t>(k8K | 0xFFF9)), stream, 17);
  EXPECT_TRUE(other_bits.result.ok() && other_bits.bytes == right.bytes)
      << "bits other than 1 and 2 are ignored";
}

TEST(Implode, RejectsTreesThatAreNoCode) {
  struct Bad {
    const char* what;
    Bytes stream;
  };
  // In each stream the fault lies in the length tree, which comes first when there are two trees.
  // A valid distance tree follows, so that the length tree alone can cause the rejection.
  const Bad cases[] = {
      // 64 codes of 1 bit: over-subscribed.
      {"over-subscribed length tree",
       {0x03, 0xF0, 0xF0, 0xF0, 0xF0, 0x03, 0xF5, 0xF5, 0xF5, 0xF5, 0xFF}},
      // 48 codes of 6 bits: runs short of 64 symbols.
      {"runs cover too few symbols", {0x02, 0xF5, 0xF5, 0xF5, 0x03, 0xF5, 0xF5, 0xF5, 0xF5, 0xFF}},
      {"runs cover too many symbols",
       {0x04, 0xF5, 0xF5, 0xF5, 0xF5, 0x05, 0x03, 0xF5, 0xF5, 0xF5, 0xF5, 0xFF}},
      // One 1-bit code before 63 codes of 16 bits: no prefix-free assignment.
      {"short code inside a longer block",
       {0x04, 0x00, 0xEF, 0xFF, 0xFF, 0xFF, 0x03, 0xF5, 0xF5, 0xF5, 0xF5, 0xFF}},
  };
  for (const Bad& c : cases) {
    legacy_test::Decoded d = legacy_test::decode(implode_with(0), c.stream, 4);
    EXPECT_EQ(d.result.status, CodecStatus::corrupt) << c.what << ": " << d.result.message;
  }
}

TEST(Implode, RejectsABitPatternThatIsNoCode) {
  // Length tree: 64 codes of 6 bits. Distance tree: 62 codes of 6 bits and
  // two of 7, which leaves the 6-bit pattern 111111 free.
  Bytes stream{0x03, 0xF5, 0xF5, 0xF5, 0xF5, 0x04, 0xF5, 0xF5, 0xF5, 0xD5, 0x16};
  // The writer appends to the tree bytes already in stream. Flags 0 mean no literal tree, hence
  // the plain 8 bits for the letter and the 6 low distance bits below.
  BitWriter bw(stream);
  bw.put(1, 1);
  bw.put('a', 8);
  bw.put(0, 1);        // a copy
  bw.put(0, 6);        // low distance bits
  bw.put(0x3F, 6);     // the unused distance pattern
  bw.put(0xFFFF, 16);  // something after it
  bw.flush();
  legacy_test::Decoded d = legacy_test::decode(implode_with(0), stream, 10);
  EXPECT_EQ(d.result.status, CodecStatus::corrupt) << d.result.message;
  // The literal before the fault must still come out.
  EXPECT_EQ(str(d.bytes), "a");
}

TEST(Implode, FaultsFarIntoALongStreamAreReportedAsNearItsEnd) {
  // Thousands of literals before the fault, and more bits after it, so
  // that the decoder meets the fault with plenty of input still buffered.
  std::string text;
  std::mt19937 rng(7);
  while (text.size() < 3000) text += static_cast<char>('a' + rng() % 26);
  // Keeps input available after the fault, so that running out of input cannot be what stops the
  // decoder.
  const Bytes trailer(64, 0xA5);
  struct Fault {
    const char* what;
    std::uint16_t flags;
    Tree gappy;
    std::function<void(ImplodedWriter&)> write;
    std::uint64_t size;
    CodecStatus status;
    std::string message;
    std::string output;
  };
  const std::uint16_t k8K3 = k8K | kThreeTrees;
  // The three invalid codes declare 9000 bytes, well over the 3000 of text, so the size limit
  // cannot end decoding first. The copy past the end has room for 3010 - 3000 = 10 of its 40
  // bytes. The last entry is no fault: 3000 + 318 + 3 = 3321 bytes decode, and the trailer is
  // ignored.
  const Fault faults[] = {
      {"a literal code that is no code", k8K3, Tree::literal,
       [](ImplodedWriter& w) { w.bits(1, 1).bits(0xFF, 8); }, 9000, CodecStatus::corrupt,
       "implode: invalid literal code", text},
      {"a distance code that is no code", k8K, Tree::distance,
       [](ImplodedWriter& w) { w.bits(0, 8).bits(0x3F, 6); }, 9000, CodecStatus::corrupt,
       "implode: invalid distance code", text},
      {"a length code that is no code", kThreeTrees, Tree::length,
       [](ImplodedWriter& w) { w.copy_start().bits(0x3F, 6); }, 9000, CodecStatus::corrupt,
       "implode: invalid length code", text},
      {"a copy past the declared size", k8K3, Tree::none,
       [](ImplodedWriter& w) { w.copy(3000, 40); }, 3010, CodecStatus::too_long,
       "implode: data longer than the declared size", text + text.substr(0, 10)},
      {"a long copy from just behind", 0, Tree::none,
       [](ImplodedWriter& w) { w.copy(1, 318).text("xyz"); }, 3321, CodecStatus::ok, "",
       text + std::string(318, text.back()) + "xyz"},
  };
  for (const Fault& f : faults) {
    // The gappy tree must be the one the fault aims at, since a complete tree gives every bit
    // pattern a meaning.
    ImplodedWriter w(f.flags, f.gappy);
    w.text(text);
    f.write(w);
    for (std::uint8_t b : trailer) w.bits(b, 8);
    Bytes stream = w.finish();
    for (std::size_t chunk : {std::size_t{1}, std::size_t{13}, SIZE_MAX}) {
      SCOPED_TRACE(std::string(f.what) + ", input in pieces of " + std::to_string(chunk));
      legacy_test::Decoded d = legacy_test::decode(implode_with(f.flags), stream, f.size, chunk);
      EXPECT_EQ(d.result.status, f.status);
      EXPECT_EQ(d.result.message, f.message);
      EXPECT_TRUE(str(d.bytes) == f.output) << "got " << d.bytes.size() << " bytes";
    }
  }
}

TEST(Implode, ASinkThatRefusesTheFirstFullWindowStopsTheDecoder) {
  // 64K of output fills the window, by a literal or by a copy across its end.
  std::string text;
  std::mt19937 rng(8);
  while (text.size() < 65530) text += static_cast<char>('a' + rng() % 26);
  // Starting at 65530, six more bytes reach 65536. The literals get there at the sixth digit,
  // while the copy of 20 bytes gets there in its middle and has 14 left over.
  for (bool by_copy : {false, true}) {
    ImplodedWriter w(k8K | kThreeTrees);
    w.text(text);
    if (by_copy)
      w.copy(100, 20);
    else
      w.text("0123456789");
    w.text(std::string(100, 'q'));
    Bytes stream = w.finish();
    MemorySource src(stream);
    legacy_test::FailingSink sink;
    // The declared size is past 65536 in both rounds, so the full window has to be written out
    // before decoding could finish. It matches the literal stream exactly and is 10 short for the
    // copy stream, which makes no difference once the sink has failed.
    CodecResult r = implode_decode(src, sink, text.size() + 110, k8K | kThreeTrees);
    EXPECT_EQ(r.status, CodecStatus::sink_failed) << (by_copy ? "by a copy" : "by a literal");
    EXPECT_EQ(r.message, "implode: write failed");
  }
}

TEST(Implode, DecodesWhatTheEncoderWrites) {
  // Text with repeats near and far, then bytes that do not compress.
  std::mt19937 rng(99);
  const char* words[] = {"implode ", "window ", "tree ", "length ", "distance ", "literal\n"};
  Bytes input;
  // The input is over twice 64K, so the decoder's window has to wrap and be written out more than
  // once.
  while (input.size() < 150000) {
    const char* w = words[rng() % 6];
    input.insert(input.end(), w, w + std::strlen(w));
  }
  for (int i = 0; i < 20000; ++i) input.push_back(static_cast<std::uint8_t>(rng()));
  // A run of equal bytes, which copies overlapping their own output can cover.
  input.insert(input.end(), 5000, 0);
  for (bool dict8k : {false, true}) {
    for (bool literal_tree : {false, true}) {
      ImplodeStream s = implode_encode(input, dict8k, literal_tree);
      SCOPED_TRACE(variant_name(s.flags));
      // The variant comes from the flags the encoder returns, not from the two loop variables, so
      // this also checks that the flags describe the data.
      legacy_test::Decoded d =
          legacy_test::decode(implode_with(s.flags), s.data, input.size(), 1000);
      EXPECT_TRUE(d.result.ok()) << d.result.message;
      EXPECT_TRUE(d.bytes == input);
    }
  }
}

TEST(Implode, ReportsASinkThatRefusesBytes) {
  // Three bytes never fill the window, so the refusal can only come from the write at the end of
  // the stream, and it must still be reported.
  Bytes stream = ImplodedWriter(kThreeTrees).text("abc").finish();
  MemorySource src(stream);
  legacy_test::FailingSink sink;
  EXPECT_EQ(implode_decode(src, sink, 3, kThreeTrees).status, CodecStatus::sink_failed);
}

TEST(Implode, LoremIpsumMatchesItsOriginal) {
  LEGACY_REQUIRE_FIXTURES();
  // The original is kept compressed with bzip2 beside the archive.
  auto packed = legacy_test::read_whole_file(legacy_test::fixtures_dir() /
                                             "commons-compress/lorem-ipsum.txt.bz2");
  ASSERT_TRUE(packed.has_value());
  std::vector<legacy_test::Member> members =
      legacy_test::members_of("commons-compress/lorem-ipsum-implode.zip");
  ASSERT_EQ(members.size(), 1u);
  const ZipEntry& e = members[0].entry;
  Bytes original(e.uncompressed_size + 1);
  // BZ2_bzBuffToBuffDecompress takes the buffer's capacity here and puts the number of bytes
  // written in its place, so the buffer is cut to that size before comparing.
  unsigned int length = static_cast<unsigned int>(original.size());
  ASSERT_EQ(BZ2_bzBuffToBuffDecompress(reinterpret_cast<char*>(original.data()), &length,
                                       reinterpret_cast<char*>(packed->data()),
                                       static_cast<unsigned int>(packed->size()), 0, 0),
            BZ_OK);
  original.resize(length);
  legacy_test::Decoded d =
      legacy_test::decode(implode_with(e.flags), members[0].data, e.uncompressed_size);
  EXPECT_TRUE(d.result.ok()) << d.result.message;
  EXPECT_TRUE(d.bytes == original);
}

TEST(Implode, RawStreamDecodesToItsOutput) {
  LEGACY_REQUIRE_FIXTURES();
  auto stream = legacy_test::read_whole_file(legacy_test::fixtures_dir() /
                                             "zip-rs/legacy/implode_hamlet_256.bin");
  auto expect = legacy_test::read_whole_file(legacy_test::fixtures_dir() /
                                             "zip-rs/legacy/implode_hamlet_256.out");
  ASSERT_TRUE(stream && expect);
  legacy_test::Decoded d =
      legacy_test::decode(implode_with(0), *stream, expect->size());  // 4K, two trees
  EXPECT_TRUE(d.result.ok()) << d.result.message;
  EXPECT_TRUE(d.bytes == *expect);
}

TEST(Implode, RealArchivesMatchTheirOriginals) {
  LEGACY_REQUIRE_FIXTURES();
  // For archive members both the declared size and the variant come from the entry itself.
  auto decode_member = [](Source& in, Sink& out, const ZipEntry& e) {
    return implode_decode(in, out, e.uncompressed_size, e.flags);
  };
  const legacy_test::FixtureArchive archives[] = {
      {"defacto2-server/PKZ110EI.ZIP", "defacto2-server/uncompress", 7, 7},  // real PKZIP 1.10
      {"defacto2-server/PKZ110.ZIP", "defacto2-server/uncompress", 7, 7},
      {"defacto2-server/IMPLODE.ZIP", "defacto2-server/uncompress", 5, 5},
      {"commons-compress/imploding-4Kdict-2trees.zip", "", 1, 0},
      {"commons-compress/imploding-8Kdict-3trees.zip", "", 1, 0},
      {"commons-compress/lorem-ipsum-implode.zip", "", 1, 0},
      {"defacto2-archive/HWIMPODE.ZIP", "defacto2-archive", 3, 3},
      {"defacto2-archive/example-i.zip", "", 1, 0},
      {"zip-rs/legacy/implode.zip", "zip-rs/folder", 1, 1},
  };
  legacy_test::check_archives(archives, 6, 6, decode_member);
}

}  // namespace
}  // namespace ziplib
