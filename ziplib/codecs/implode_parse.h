// The parses of the Implode encoder (implode_encoder.h): what they work
// with (the variants, tokens, symbol counts and prices), the quick lazy
// parse and the optimal one, block by block. Shared by the in-memory and
// the streaming encoder; not for other users.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "ziplib/codecs/implode_encoder.h"
#include "ziplib/codecs/match_finder.h"
#include "ziplib/codecs/shannon_fano.h"

// The optimal parse has an AVX2 form for x86-64 processors that have it
// (implode_parse_avx2.cpp), chosen at run time. ELF targets only: GCC on
// Windows does not align the stack for the 32-byte registers it spills.
#if defined(__x86_64__) && defined(__ELF__) && defined(__GNUC__)
#define ZIPLIB_IMPLODE_AVX2 1
#else
#define ZIPLIB_IMPLODE_AVX2 0
#endif

namespace ziplib::implode_detail {

constexpr unsigned kMaxCodeLength = shannon_fano::kMaxBits;
constexpr unsigned kLengthCodes = 64;
constexpr unsigned kDistanceCodes = 64;
constexpr unsigned kLiteralCodes = 256;
constexpr unsigned kLongLengthBits = 8;  // extra bits after length code 63

// One of the four ways to implode.
struct Variant {
  bool dict8k;
  bool literal_tree;

  constexpr unsigned low_bits() const { return dict8k ? 7 : 6; }
  constexpr unsigned window() const { return dict8k ? 8192 : 4096; }
  constexpr unsigned min_length() const { return literal_tree ? 3 : 2; }
  constexpr unsigned max_length() const { return min_length() + kLengthCodes - 1 + 255; }
  constexpr std::uint16_t flags() const {
    return static_cast<std::uint16_t>((dict8k ? kImplodeFlag8K : 0) |
                                      (literal_tree ? kImplodeFlagLiteralTree : 0));
  }
};

constexpr unsigned kFinderMaxLength = 3 + kLengthCodes - 1 + 255;

// A step of the parse: a literal (distance 0) or a copy.
struct Token {
  std::uint16_t length;
  std::uint16_t distance;
};

struct Trees {
  std::vector<std::uint8_t> literal;  // empty without a literal tree
  std::vector<std::uint8_t> length;
  std::vector<std::uint8_t> distance;
};

// Symbol counts of a parse.
struct Statistics {
  std::array<std::uint32_t, kLiteralCodes> literal{};
  std::array<std::uint32_t, kLengthCodes> length{};
  std::array<std::uint32_t, kDistanceCodes> distance{};
  std::uint32_t far_bytes = 0;  // copied from farther back than 4K
};

// Price in bits of every choice the parser can make.
struct Prices {
  std::array<std::uint32_t, kLiteralCodes> literal{};  // flag bit included
  std::vector<std::uint32_t> length;                   // by match length
  std::uint32_t match_base = 0;                        // flag bit and low distance bits
  std::array<std::uint32_t, kDistanceCodes> distance{};
};

// The length code of a copy: 63 for every length from min_length + 63 on,
// which then has kLongLengthBits extra bits.
inline unsigned length_symbol(const Variant& v, unsigned length) {
  return std::min(length - v.min_length(), kLengthCodes - 1);
}

// The prices of the choices that these trees give.
Prices prices_from_trees(const Variant& v, const Trees& trees);

// Code lengths for the literals fitted to the byte histogram: the first
// guess of the literal tree.
std::vector<std::uint8_t> literal_guess(std::span<const std::uint8_t> input);

// Prices for the first parse, before any statistics: literals from the byte
// histogram (literal_guess()), short lengths and near distances a little
// cheaper than others.
Prices initial_prices(const Variant& v, const std::vector<std::uint8_t>& literal_lengths);

// What the parsers look up: the table of copies of three bytes or more,
// and, for the variants that code two-byte copies, the nearest such copy of
// every position (nearest_pairs(); left empty while no such variant is
// parsed).
struct Copies {
  const MatchTable& table;
  std::span<const std::uint16_t> pairs;
  bool vector_parse = true;  // ImplodeEncodeOptions::vector_parse
};

// Both parsers work on one block [begin, end) of the input at a time: blocks
// are parsed independently (no copy crosses into the next block), so that
// they can be parsed on several threads while the result depends only on the
// input. A cut costs a few bits at most. Blocks are 64K, or as little as 16K
// for small inputs, so that these too split into enough blocks to share out.
constexpr std::size_t kParseBlock = std::size_t{1} << 16;
// The quick first pass of implode_best() parses every fourth block only: it
// gives the first trees (the prices of the optimal pass) and the estimates
// the variants are judged by, and a quarter of the blocks does that nearly
// as well (hamlet.txt came out 0.03% larger, the originals of PKZIP 1.10's
// test archive 0.05%), for a quarter of the parsing.
constexpr std::size_t kFirstPassSample = 4;
constexpr std::size_t kMinParseBlock = kParseBlock / 4;
constexpr std::size_t kBlockSplit = 16;

inline std::size_t parse_block_size(std::size_t n) {
  std::size_t size = kMinParseBlock;
  while (size < kParseBlock && size * kBlockSplit < n) size <<= 1;
  return size;
}

// Adds the symbols of token t, which starts at `at`, to s. The parsers count
// as they go: a second walk over the tokens cost 4% of the encoder's time.
// Without a branch: literals and copies follow each other in no order that
// a branch could learn. A literal (length 1, distance 0) adds 0 to the
// length and distance symbols its fields would stand for.
inline void count_token(const Variant& v, Token t, const std::uint8_t* at, Statistics& s) {
  const std::uint32_t copy = t.distance != 0;
  s.literal[*at] += 1 - copy;
  s.length[length_symbol(v, t.length)] += copy;
  s.distance[((t.distance - 1u) >> v.low_bits()) & (kDistanceCodes - 1)] += copy;
  s.far_bytes += t.length & (0 - std::uint32_t{t.distance > 4096});
}

// The cheapest parse of a block under the given prices is a shortest path
// over its positions, where a literal steps one byte and a match of length L
// steps L bytes. Every length a table entry allows is tried, at that entry's
// distance.
//
// best[i]: the cheapest way found so far to reach begin + i, packed as
// cost << 32 | length << 16 | distance, so that one minimum keeps the
// cheaper path (and on equal cost, the shorter step: deterministic), and
// which way is found first does not matter. Costs stay below 2^32: a block
// is at most 64K bytes of at most 17 bits. Every position is reached (by a
// literal); kUnreached stays below 2^63, so that signed comparisons order
// these values too, and above any value reached.
constexpr std::uint64_t kUnreached = std::uint64_t{3} << 61;
constexpr unsigned kCostShift = 32;

// The packed parts of a step, summed: the fields never carry into each
// other (a length takes 9 bits, a distance 14), so a step's value is the
// cost so far, plus the distance's price with the distance, plus the
// length's price with the length.
template <unsigned kMaxLength>
struct StepPrices {
  std::array<std::uint64_t, kLiteralCodes> literal;  // with the literal's length, 1
  std::array<std::uint64_t, kDistanceCodes> distance;
  std::array<std::uint64_t, kMaxLength + 4> length{};  // 0 past the longest and below the shortest

  StepPrices(const Variant& v, const Prices& prices) {
    for (unsigned b = 0; b < kLiteralCodes; ++b)
      literal[b] = std::uint64_t{prices.literal[b]} << kCostShift | std::uint64_t{1} << 16;
    for (unsigned c = 0; c < kDistanceCodes; ++c)
      distance[c] = std::uint64_t{prices.match_base + prices.distance[c]} << kCostShift;
    for (unsigned len = v.min_length(); len <= v.max_length(); ++len)
      length[len] = std::uint64_t{prices.length[len]} << kCostShift | std::uint64_t{len} << 16;
  }
};
// The options of the match search for a variant's window.
MatchFinderOptions finder_options(unsigned window, const ImplodeEncodeOptions& options);

// The cheapest parse of the block [begin, end) under the given prices. Adds
// the parse's symbols to stats.
std::vector<Token> optimal_parse(std::span<const std::uint8_t> input, const Copies& copies,
                                 const Variant& v, const Prices& prices, std::size_t begin,
                                 std::size_t end, Statistics& stats);

// A quick parse for a first set of trees: at each position the longest
// match, unless the next position has a longer one (lazy matching), and only
// where it is priced below the literals it replaces. Adds the parse's
// symbols to stats.
std::vector<Token> lazy_parse(std::span<const std::uint8_t> input, const Copies& copies,
                              const Variant& v, const Prices& prices, std::size_t begin,
                              std::size_t end, Statistics& stats);

#if ZIPLIB_IMPLODE_AVX2
// The shortest path into best[0..n], n = end - begin, with AVX2; the same
// result as the portable relaxation in implode_parse.cpp. Only for
// processors with AVX2 (cpu_has_avx2()).
template <bool kDict8k, bool kLiteralTree>
__attribute__((target("avx2"))) void relax_avx2(
    std::span<const std::uint8_t> input, const Copies& copies,
    const StepPrices<Variant{kDict8k, kLiteralTree}.max_length()>& steps, std::size_t begin,
    std::size_t n, std::uint64_t* best);
#endif

}  // namespace ziplib::implode_detail
