#include "ziplib/codecs/shannon_fano.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <span>
#include <vector>

#include "ziplib/codecs/bit_writer.h"
#include "ziplib/codecs/legacy_test_support.h"
#include "ziplib/io/memory_stream.h"

namespace ziplib::shannon_fano {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Writes symbols with assign_codes() and reads them back with a Decoder.
void expect_roundtrip(const Bytes& lengths, const std::vector<int>& symbols) {
  std::vector<std::uint16_t> codes(lengths.size());
  ASSERT_TRUE(assign_codes(lengths, codes));
  Bytes stream;
  BitWriter bw(stream);
  for (int s : symbols) bw.put(codes[s], lengths[s]);
  bw.flush();

  auto decoder = std::make_unique<Decoder>();
  ASSERT_TRUE(decoder->build(lengths));
  MemorySource src(stream, 7);
  BitReader br(src);
  for (std::size_t i = 0; i < symbols.size(); ++i) ASSERT_EQ(decoder->decode(br), symbols[i]) << i;
  EXPECT_FALSE(br.overrun());
}

TEST(ShannonFano, AppnoteExampleTree) {
  // The eight-symbol example of PKWARE's note: 0x02, 0x42, 0x01, 0x13.
  Bytes desc{0x02, 0x42, 0x01, 0x13};
  Bytes lengths(8);
  std::size_t used = 0;
  ASSERT_TRUE(parse_description(desc, lengths, used));
  EXPECT_EQ(used, 4u);
  EXPECT_EQ(lengths, (Bytes{3, 3, 3, 3, 3, 2, 4, 4}));

  // The note's constructed codes, first bit first: 101, 100, 011, 010, 001,
  // 11, 0001, 0000. As LSB-first values these read backwards, which is the
  // note's "order restored" column.
  std::vector<std::uint16_t> codes(8);
  ASSERT_TRUE(assign_codes(lengths, codes));
  EXPECT_EQ(codes,
            (std::vector<std::uint16_t>{0b101, 0b001, 0b110, 0b010, 0b100, 0b11, 0b1000, 0b0000}));
  EXPECT_EQ(write_description(lengths), desc);
  expect_roundtrip(lengths, {0, 1, 2, 3, 4, 5, 6, 7, 7, 5, 5, 0, 6});
}

TEST(ShannonFano, LongestCodeLengthSixteen) {
  // 1, 2, ..., 15, 16, 16: a complete tree whose deepest codes are 16 bits.
  Bytes lengths;
  for (unsigned len = 1; len <= 16; ++len) lengths.push_back(static_cast<std::uint8_t>(len));
  lengths.push_back(16);
  std::vector<std::uint16_t> codes(lengths.size());
  ASSERT_TRUE(assign_codes(lengths, codes));
  // The two longest codes are 0...0 and 0...01 (first bit first), the
  // single 1-bit code is 1.
  EXPECT_EQ(codes[16], 0x0000);
  EXPECT_EQ(codes[15], 0x8000);
  EXPECT_EQ(codes[0], 0x0001);
  std::vector<int> symbols;
  for (int i = 0; i < 17; ++i) symbols.push_back(16 - i);
  for (int i = 0; i < 17; ++i) symbols.push_back(i);
  expect_roundtrip(lengths, symbols);
}

TEST(ShannonFano, RandomCompleteTreesRoundtrip) {
  std::mt19937 rng(4711);
  struct Case {
    std::size_t symbols;
    unsigned max_len;
  };
  for (Case c : {Case{64, 16}, Case{256, 16}, Case{256, 9}, Case{64, 6}, Case{256, 12}}) {
    for (int round = 0; round < 20; ++round) {
      Bytes lengths = legacy_test::random_complete_lengths(c.symbols, c.max_len, rng);
      std::vector<int> symbols;
      for (int i = 0; i < 2000; ++i) symbols.push_back(static_cast<int>(rng() % c.symbols));
      SCOPED_TRACE(testing::Message() << c.symbols << " symbols, max " << c.max_len);
      expect_roundtrip(lengths, symbols);

      Bytes desc = write_description(lengths);
      Bytes back(c.symbols);
      std::size_t used = 0;
      ASSERT_TRUE(parse_description(desc, back, used));
      EXPECT_EQ(used, desc.size());
      EXPECT_EQ(back, lengths);
    }
  }
}

TEST(ShannonFano, RebuildForgetsThePreviousTree) {
  // One decoder, first with sub-tables for 16-bit codes, then with a tree of
  // short codes only, then a long one again: nothing of an earlier tree may
  // remain.
  std::mt19937 rng(7);
  auto decoder = std::make_unique<Decoder>();
  for (unsigned max_len : {16u, 6u, 16u, 7u}) {  // 6 bits: all 64 codes equally long
    Bytes lengths = legacy_test::random_complete_lengths(64, max_len, rng);
    std::vector<std::uint16_t> codes(64);
    ASSERT_TRUE(assign_codes(lengths, codes));
    ASSERT_TRUE(decoder->build(lengths));
    Bytes stream;
    BitWriter bw(stream);
    for (int s = 0; s < 64; ++s) bw.put(codes[s], lengths[s]);
    bw.flush();
    MemorySource src(stream);
    BitReader br(src);
    for (int s = 0; s < 64; ++s) ASSERT_EQ(decoder->decode(br), s) << "max " << max_len;
  }
}

TEST(ShannonFano, DescriptionRunsSplitAtSixteen) {
  Bytes lengths(64, 6);  // 64 codes of 6 bits: four runs of 16
  Bytes desc = write_description(lengths);
  EXPECT_EQ(desc, (Bytes{0x03, 0xF5, 0xF5, 0xF5, 0xF5}));
  Bytes all16(256, 16);  // valid description, even though the tree is not
  desc = write_description(all16);
  ASSERT_EQ(desc.size(), 17u);
  EXPECT_EQ(desc[0], 15);
  for (std::size_t i = 1; i < desc.size(); ++i) EXPECT_EQ(desc[i], 0xFF);
}

TEST(ShannonFano, ReadDescriptionFromBitStream) {
  Bytes stream{0x00, 0xF5, 0xAB};  // one run byte only: 16 symbols of length 6
  MemorySource src(stream);
  BitReader br(src);
  Bytes lengths(16);
  ASSERT_TRUE(read_description(br, lengths));
  EXPECT_EQ(lengths, Bytes(16, 6));
  EXPECT_EQ(br.bits(8), 0xABu);  // the stream continues right after it
}

TEST(ShannonFano, RejectsBadDescriptions) {
  struct Case {
    const char* what;
    Bytes desc;
    std::size_t symbols;
  };
  const Case cases[] = {
      {"runs cover too few symbols", {0x00, 0x35}, 8},
      {"runs cover too many symbols", {0x01, 0x75, 0x15}, 8},
      {"bytes end before the runs", {0x03, 0x15, 0x15}, 8},
      {"no bytes at all", {}, 8},
  };
  for (const Case& c : cases) {
    Bytes lengths(c.symbols);
    std::size_t used = 0;
    EXPECT_FALSE(parse_description(c.desc, lengths, used)) << c.what;
  }
}

TEST(ShannonFano, RejectsSetsThatAreNotPrefixFree) {
  struct Case {
    const char* what;
    Bytes lengths;
  };
  const Case cases[] = {
      {"over-subscribed", {1, 1, 1}},
      {"over-subscribed at 16 bits",
       {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 16, 16}},
      {"short code would start inside a longer block", {1, 2}},
      {"zero length", {0, 1, 1}},
      {"length 17", {1, 17, 17}},
  };
  for (const Case& c : cases) {
    std::vector<std::uint16_t> codes(c.lengths.size());
    EXPECT_FALSE(assign_codes(c.lengths, codes)) << c.what;
    auto decoder = std::make_unique<Decoder>();
    EXPECT_FALSE(decoder->build(c.lengths)) << c.what;
  }
  Bytes too_many(257, 9);
  std::vector<std::uint16_t> codes(257);
  EXPECT_FALSE(assign_codes(too_many, codes));
}

TEST(ShannonFano, IncompleteSetDecodesItsCodesAndRejectsTheGap) {
  // Three 2-bit codes: 00, 01, 10 (first bit first); 11 is unused.
  Bytes lengths{2, 2, 2};
  std::vector<std::uint16_t> codes(3);
  ASSERT_TRUE(assign_codes(lengths, codes));
  EXPECT_EQ(codes, (std::vector<std::uint16_t>{0b01, 0b10, 0b00}));
  expect_roundtrip(lengths, {0, 1, 2, 2, 1, 0});

  auto decoder = std::make_unique<Decoder>();
  ASSERT_TRUE(decoder->build(lengths));
  Bytes stream{0x03};
  MemorySource src(stream);
  BitReader br(src);
  EXPECT_EQ(decoder->decode(br), -1);
}

TEST(ShannonFano, IncompleteLongCodesRejectTheGapInASubTable) {
  // Three 16-bit codes: 0...000, 0...001, 0...010 (first bit first). They
  // share one root prefix; the rest of its sub-table and of the root is gap.
  Bytes lengths{16, 16, 16};
  expect_roundtrip(lengths, {0, 1, 2, 1, 0});
  auto decoder = std::make_unique<Decoder>();
  ASSERT_TRUE(decoder->build(lengths));
  for (Bytes stream : {Bytes{0x00, 0x04}, Bytes{0xFF, 0xFF}}) {
    MemorySource src(stream);
    BitReader br(src);
    EXPECT_EQ(decoder->decode(br), -1);
  }
}

// What a tree costs to send: its description and every symbol's code.
std::uint64_t tree_bits(std::span<const std::uint32_t> freq, const Bytes& lengths) {
  std::uint64_t bits = 8 * write_description(lengths).size();
  for (std::size_t i = 0; i < freq.size(); ++i) bits += std::uint64_t{freq[i]} * lengths[i];
  return bits;
}

TEST(ShannonFano, CheapestLengthsAreCompleteAndNeverDearerThanTheLeastWeight) {
  // A few used symbols among many unused ones, as in a small member's trees,
  // where lengths that grow with the symbol describe in fewer bytes; and
  // sets where the lengths of least weight are already the cheapest.
  std::vector<std::vector<std::uint32_t>> cases;
  std::vector<std::uint32_t> sparse(64, 0);
  sparse[0] = 9, sparse[3] = 1, sparse[17] = 2, sparse[40] = 1;
  cases.push_back(sparse);
  std::vector<std::uint32_t> literals(256, 0);
  for (unsigned b = 'a'; b <= 'z'; ++b) literals[b] = 1 + (b * 7) % 13;
  cases.push_back(literals);
  cases.push_back(std::vector<std::uint32_t>(64, 5));
  std::mt19937 random(3);
  std::vector<std::uint32_t> skewed(256);
  for (std::uint32_t& f : skewed) f = random() % 2 ? 0 : 1u << (random() % 12);
  cases.push_back(skewed);
  bool cheaper_once = false;
  for (const std::vector<std::uint32_t>& freq : cases) {
    const Bytes lengths = cheapest_lengths(freq);
    ASSERT_EQ(lengths.size(), freq.size());
    std::uint64_t filled = 0;  // in units of 2^-16
    for (std::uint8_t length : lengths) {
      ASSERT_GE(length, 1);
      ASSERT_LE(length, kMaxBits);
      filled += std::uint64_t{1} << (kMaxBits - length);
    }
    EXPECT_EQ(filled, std::uint64_t{1} << kMaxBits);
    const std::uint64_t least_weight = tree_bits(freq, limited_code_lengths(freq, kMaxBits));
    EXPECT_LE(tree_bits(freq, lengths), least_weight);
    cheaper_once |= tree_bits(freq, lengths) < least_weight;
  }
  EXPECT_TRUE(cheaper_once);
}

}  // namespace
}  // namespace ziplib::shannon_fano
