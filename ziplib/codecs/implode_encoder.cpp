#include "ziplib/codecs/implode_encoder.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstring>
#include <numeric>
#include <type_traits>

#include "ziplib/codecs/match_finder.h"
#include "ziplib/codecs/segment_feeder.h"
#include "ziplib/codecs/shannon_fano.h"
#include "ziplib/common/parallel.h"

// The optimal parse has an AVX2 form for x86-64 processors that have it,
// chosen at run time. ELF targets only: GCC on Windows does not align the
// stack for the 32-byte registers it spills.
#if defined(__x86_64__) && defined(__ELF__) && defined(__GNUC__)
#define ZIPLIB_IMPLODE_AVX2 1
#include <cpuid.h>
#include <immintrin.h>
#else
#define ZIPLIB_IMPLODE_AVX2 0
#endif

namespace ziplib {

std::vector<std::uint8_t> limited_code_lengths(std::span<const std::uint32_t> freq,
                                               unsigned max_length) {
  // Package-merge (Larmore and Hirschberg): each symbol is a coin of its
  // frequency at every "denomination" 2^-1 ... 2^-max_length. At the finest
  // level the list is the symbols, lightest first; each coarser level merges
  // the symbols with the pairs ("packages") of the finer list. The cheapest
  // 2n - 2 items of the coarsest level, unpacked, give each symbol its code
  // length: the number of levels at which it was chosen. Because packages
  // pair neighbours in order, the chosen items at each level are a prefix of
  // that level's list, and the chosen symbols a prefix of the sorted ones.
  const std::size_t n = freq.size();
  // Scratch space kept from call to call: the encoder builds a dozen trees
  // for every member, most of them small, so allocations and clearing would
  // dominate. kinds holds, per level, which items of its list are packages;
  // a list has at most n leaves and n - 1 packages.
  thread_local std::vector<std::uint64_t> keys, weights, list, next;
  thread_local std::vector<std::uint8_t> kinds, sorted_length;
  const std::size_t stride = 2 * n;
  // Lightest first; among equal weights the higher symbol first, so that it
  // gets the longer code: unused symbols at the end of an alphabet then get
  // lengths that grow with the symbol, which the run-length tree
  // descriptions of Implode store in few bytes. One key per symbol sorts
  // both ways at once: the weight above, the symbol reversed below.
  keys.resize(n);
  for (std::size_t i = 0; i < n; ++i)
    keys[i] = std::uint64_t{freq[i]} << 32 | (UINT32_MAX - static_cast<std::uint32_t>(i));
  std::sort(keys.begin(), keys.end());
  auto symbol = [&](std::size_t i) { return UINT32_MAX - static_cast<std::uint32_t>(keys[i]); };
  // The weights in that order, and past the last one a weight above any
  // package, so that the merge below needs no test for running out.
  weights.resize(n + 1);
  for (std::size_t i = 0; i < n; ++i) weights[i] = keys[i] >> 32;
  weights[n] = UINT64_MAX;

  // Every level's kinds are written before they are read, but for the
  // finest level's, which are all leaves.
  kinds.resize((max_length + 1) * stride);
  std::fill_n(&kinds[max_length * stride], n, std::uint8_t{0});
  std::array<std::size_t, 33> level_size{};
  list.resize(stride);
  next.resize(stride);
  std::copy_n(weights.begin(), n, list.begin());
  std::size_t list_size = n;
  level_size[max_length] = n;
  for (unsigned level = max_length - 1; level >= 1; --level) {
    std::uint8_t* kind = &kinds[level * stride];
    const std::size_t pairs = list_size / 2, size = n + pairs;
    std::size_t leaf = 0, pair = 0;
    // Leaves before packages of the same weight. Without branches: which
    // of the two comes next is a coin toss that a branch would often
    // mispredict, and every member takes this path some thirty times.
    for (std::size_t i = 0; i < size; ++i) {
      const std::uint64_t package = pair < pairs ? list[2 * pair] + list[2 * pair + 1] : UINT64_MAX;
      const std::uint64_t w = weights[leaf];
      const bool take_leaf = w <= package;
      next[i] = take_leaf ? w : package;
      kind[i] = take_leaf ? 0 : 1;
      leaf += take_leaf;
      pair += !take_leaf;
    }
    list.swap(next);
    list_size = size;
    level_size[level] = size;
  }

  sorted_length.assign(n, 0);
  std::size_t take = 2 * n - 2;
  for (unsigned level = 1; level <= max_length && take > 0; ++level) {
    const std::uint8_t* kind = &kinds[level * stride];
    const std::size_t chosen = std::min(take, level_size[level]);
    std::size_t packages = 0;
    for (std::size_t i = 0; i < chosen; ++i) packages += kind[i];
    for (std::size_t j = 0; j < chosen - packages; ++j) ++sorted_length[j];
    take = 2 * packages;
  }
  std::vector<std::uint8_t> lengths(n);
  for (std::size_t i = 0; i < n; ++i) lengths[symbol(i)] = sorted_length[i];
  return lengths;
}

namespace {

constexpr unsigned kMaxCodeLength = 16;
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

unsigned length_symbol(const Variant& v, unsigned length) {
  return std::min(length - v.min_length(), kLengthCodes - 1);
}

Prices prices_from_trees(const Variant& v, const Trees& trees) {
  Prices p;
  for (unsigned b = 0; b < kLiteralCodes; ++b)
    p.literal[b] = 1 + (v.literal_tree ? trees.literal[b] : 8u);
  p.length.assign(v.max_length() + 1, 0);
  for (unsigned len = v.min_length(); len <= v.max_length(); ++len) {
    unsigned sym = length_symbol(v, len);
    p.length[len] = trees.length[sym] + (sym == kLengthCodes - 1 ? kLongLengthBits : 0);
  }
  p.match_base = 1 + v.low_bits();
  for (unsigned c = 0; c < kDistanceCodes; ++c) p.distance[c] = trees.distance[c];
  return p;
}

// Code lengths for the literals fitted to the byte histogram: the first
// guess of the literal tree.
std::vector<std::uint8_t> literal_guess(std::span<const std::uint8_t> input) {
  std::array<std::uint32_t, kLiteralCodes> histogram{};
  for (std::uint8_t b : input) ++histogram[b];
  return limited_code_lengths(histogram, kMaxCodeLength);
}

// Prices for the first parse, before any statistics: literals from the byte
// histogram (literal_guess()), short lengths and near distances a little
// cheaper than others.
Prices initial_prices(const Variant& v, const std::vector<std::uint8_t>& literal_lengths) {
  Trees guess;
  if (v.literal_tree) guess.literal = literal_lengths;
  guess.length.resize(kLengthCodes);
  guess.distance.resize(kDistanceCodes);
  for (unsigned s = 0; s < kLengthCodes; ++s)
    guess.length[s] = static_cast<std::uint8_t>(2 + std::bit_width(s + 1));
  for (unsigned c = 0; c < kDistanceCodes; ++c)
    guess.distance[c] = static_cast<std::uint8_t>(3 + std::bit_width(c));
  return prices_from_trees(v, guess);
}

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

std::size_t parse_block_size(std::size_t n) {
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

// The shortest path into best[0..n], n = end - begin, the portable way: each
// position's ways are relaxed into the array.
template <bool kDict8k, bool kLiteralTree>
void relax_plain(std::span<const std::uint8_t> input, const Copies& copies,
                 const StepPrices<Variant{kDict8k, kLiteralTree}.max_length()>& steps,
                 std::size_t begin, std::size_t n, std::uint64_t* best) {
  constexpr Variant v{kDict8k, kLiteralTree};
  constexpr unsigned min_length = v.min_length();
  constexpr unsigned max_length = v.max_length();
  constexpr unsigned window = v.window();
  constexpr unsigned low_bits = v.low_bits();
  const MatchTable& table = copies.table;
  const std::uint16_t* pairs = kLiteralTree ? nullptr : copies.pairs.data();
  auto copy_base = [&](std::uint64_t here, unsigned distance) {
    return here + steps.distance[(distance - 1u) >> low_bits] + distance;
  };
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t pos = begin + i;
    const std::uint64_t here = best[i] >> kCostShift << kCostShift;
    std::uint64_t* target = &best[i];
    target[1] = std::min(target[1], here + steps.literal[input[pos]]);
    std::span<const Match> matches = table.at(pos);
    if (matches.empty() && !pairs) continue;
    if (table.is_tail(pos)) {
      // The rest of a long copy, taken whole: cut short at the end.
      const Match& m = matches[0];
      const unsigned room = static_cast<unsigned>(std::min<std::size_t>(max_length, n - i));
      unsigned len = std::min<unsigned>(m.length, room);
      if (len >= min_length && m.distance <= window)
        target[len] = std::min(target[len], copy_base(here, m.distance) + steps.length[len]);
      continue;
    }
    unsigned len = min_length;
    if (pairs && pairs[pos] != 0 && pairs[pos] <= window) {
      // The nearest two-byte copy; the table's entries take over at 3.
      target[2] = std::min(target[2], copy_base(here, pairs[pos]) + steps.length[2]);
      len = 3;
    }
    for (const Match& m : matches) {
      // The table holds no copy from beyond 8K; entries are nearest first.
      if (!kDict8k && m.distance > window) break;
      unsigned top = m.length;
      if constexpr (max_length < kFinderMaxLength) {
        top = std::min(top, max_length);
        if (top < len) continue;
      }
      // The lengths len..top, three at a time, and the last one to three
      // always as three: most entries add one to three lengths, and a fixed
      // step keeps the loop's exit predictable. Past top, the sum is made
      // all ones, which never wins the minimum.
      const std::uint64_t base = copy_base(here, m.distance);
      std::uint64_t* to = target + len;
      const std::uint64_t* price = &steps.length[len];
      std::uint64_t* const last = target + top;
      auto past = [&](unsigned k) { return 0 - std::uint64_t{to + k > last}; };
      for (; last - to >= 3; to += 3, price += 3) {
        to[0] = std::min(to[0], base + price[0]);
        to[1] = std::min(to[1], base + price[1]);
        to[2] = std::min(to[2], base + price[2]);
      }
      to[0] = std::min(to[0], base + price[0]);
      to[1] = std::min(to[1], (base + price[1]) | past(1));
      to[2] = std::min(to[2], (base + price[2]) | past(2));
      len = top + 1;
    }
  }
}

#if ZIPLIB_IMPLODE_AVX2
// The same shortest path with AVX2. The ways into the next eight positions
// stay in two registers (four 64-bit lanes each, lane k for position i + k):
// a position's literal and its copies of up to 7 bytes are laid into the
// lanes they lead to and relaxed all at once, so the parse no longer waits
// on the array between one position and the next, nor branches on every
// length. Longer copies are relaxed into the array (four lengths at a
// time), whose ways join the registers' when their position is four ahead.
// Both minimums keep the same ways, so the result is the portable one's.
__attribute__((target("avx2"), always_inline)) inline __m256i broadcast(std::uint64_t x) {
  return _mm256_set1_epi64x(static_cast<long long>(x));
}

// a, with b in the lanes where b is lower (where equal, a: real ways never are).
__attribute__((target("avx2"), always_inline)) inline __m256i lower(__m256i a, __m256i b) {
  return _mm256_blendv_epi8(a, b, _mm256_cmpgt_epi64(a, b));
}

template <bool kDict8k, bool kLiteralTree>
__attribute__((target("avx2"))) void relax_avx2(
    std::span<const std::uint8_t> input, const Copies& copies,
    const StepPrices<Variant{kDict8k, kLiteralTree}.max_length()>& steps, std::size_t begin,
    std::size_t n, std::uint64_t* best) {
  constexpr Variant v{kDict8k, kLiteralTree};
  constexpr unsigned min_length = v.min_length();
  constexpr unsigned max_length = v.max_length();
  constexpr unsigned window = v.window();
  constexpr unsigned low_bits = v.low_bits();
  constexpr unsigned kNear = 8;  // lanes; lengths below this stay in them
  const MatchTable& table = copies.table;
  const std::uint16_t* pairs = kLiteralTree ? nullptr : copies.pairs.data();
  // No way: added to a cost it stays below kUnreached and above any cost.
  const __m256i none = broadcast(std::uint64_t{1} << 62);
  const __m256i unreached = broadcast(kUnreached);
  const __m256i cost_bits = broadcast(~std::uint64_t{0} << kCostShift);
  const __m256i lane_lo = _mm256_setr_epi64x(0, 1, 2, 3), lane_hi = _mm256_setr_epi64x(4, 5, 6, 7);
  const __m256i length_lo = _mm256_setr_epi64x(0, 0, static_cast<long long>(steps.length[2]),
                                               static_cast<long long>(steps.length[3]));
  const __m256i length_hi = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(&steps.length[4]));
  __m256i near_lo = _mm256_blend_epi32(unreached, _mm256_setzero_si256(), 0x03);  // best[0] = 0
  __m256i near_hi = unreached;
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t pos = begin + i;
    near_hi = lower(near_hi, _mm256_blend_epi32(unreached, broadcast(best[i + 4]), 0x03));
    const std::uint64_t reached =
        static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm256_castsi256_si128(near_lo)));
    best[i] = reached;
    const std::uint64_t here = reached >> kCostShift << kCostShift;
    // What each lane's way adds to here, but for the length's price.
    __m256i add_lo = _mm256_blend_epi32(none, broadcast(steps.literal[input[pos]]), 0x0c);
    __m256i add_hi = none;
    unsigned covered = min_length - 1;
    // The lengths after covered up to top, at this distance.
    auto offer = [&](unsigned top, unsigned distance)
        __attribute__((always_inline, target("avx2"))) {
      const std::uint64_t step = steps.distance[(distance - 1u) >> low_bits] + distance;
      const __m256i add = broadcast(step), after = broadcast(covered), upto = broadcast(top + 1);
      add_lo = _mm256_blendv_epi8(
          add_lo, add,
          _mm256_and_si256(_mm256_cmpgt_epi64(lane_lo, after), _mm256_cmpgt_epi64(upto, lane_lo)));
      add_hi = _mm256_blendv_epi8(
          add_hi, add,
          _mm256_and_si256(_mm256_cmpgt_epi64(lane_hi, after), _mm256_cmpgt_epi64(upto, lane_hi)));
      if (top >= kNear) {
        const std::uint64_t base = here + step;
        const __m256i from = broadcast(base);
        std::uint64_t* to = best + i + std::max(covered + 1, kNear);
        const std::uint64_t* price = &steps.length[to - (best + i)];
        std::uint64_t* const last = best + i + top;
        for (; last - to >= 4; to += 4, price += 4) {
          __m256i* t = reinterpret_cast<__m256i*>(to);
          const __m256i p = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(price));
          _mm256_storeu_si256(t, lower(_mm256_loadu_si256(t), _mm256_add_epi64(from, p)));
        }
        // The last one to four, as four (see relax_plain).
        auto past = [&](unsigned k) { return 0 - std::uint64_t{to + k > last}; };
        to[0] = std::min(to[0], base + price[0]);
        to[1] = std::min(to[1], (base + price[1]) | past(1));
        to[2] = std::min(to[2], (base + price[2]) | past(2));
        to[3] = std::min(to[3], (base + price[3]) | past(3));
      }
      covered = top;
    };
    std::span<const Match> matches = table.at(pos);
    if (table.is_tail(pos)) {
      const Match& m = matches[0];
      const unsigned room = static_cast<unsigned>(std::min<std::size_t>(max_length, n - i));
      const unsigned len = std::min<unsigned>(m.length, room);
      if (len >= min_length && m.distance <= window) {
        covered = len - 1;
        offer(len, m.distance);
      }
    } else {
      if (pairs && pairs[pos] != 0 && pairs[pos] <= window) offer(2, pairs[pos]);
      // The first entry is offered outside the loop, whose end a branch
      // would often mispredict (half the positions have one entry, a sixth
      // none): a position without one offers kNone, which reaches no
      // length, and the entry is picked without a branch.
      static constexpr Match kNone{0, 1};
      const std::size_t count = matches.size();
      const std::uintptr_t have = 0 - std::uintptr_t{count != 0};
      const Match& first = *reinterpret_cast<const Match*>(
          (reinterpret_cast<std::uintptr_t>(matches.data()) & have) |
          (reinterpret_cast<std::uintptr_t>(&kNone) & ~have));
      const bool go_on = kDict8k || first.distance <= window;
      if (go_on) {
        unsigned top = first.length;
        if constexpr (max_length < kFinderMaxLength) top = std::min(top, max_length);
        offer(top, first.distance);
      }
      if (count > 1 && go_on) {
        for (const Match& m : matches.subspan(1)) {
          if (!kDict8k && m.distance > window) break;
          unsigned top = m.length;
          if constexpr (max_length < kFinderMaxLength) {
            top = std::min(top, max_length);
            if (top <= covered) continue;
          }
          offer(top, m.distance);
        }
      }
    }
    const __m256i from_here = _mm256_permute4x64_epi64(_mm256_and_si256(near_lo, cost_bits), 0);
    near_lo = lower(near_lo, _mm256_add_epi64(from_here, _mm256_add_epi64(add_lo, length_lo)));
    near_hi = lower(near_hi, _mm256_add_epi64(from_here, _mm256_add_epi64(add_hi, length_hi)));
    // On to the next position: every lane moves down one.
    near_lo = _mm256_alignr_epi8(_mm256_permute2x128_si256(near_lo, near_hi, 0x21), near_lo, 8);
    near_hi = _mm256_alignr_epi8(_mm256_permute2x128_si256(near_hi, unreached, 0x21), near_hi, 8);
  }
  best[n] = static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm256_castsi256_si128(near_lo)));
}

// Asked once, when the first parse wants to know: the processor has AVX2
// and the system saves its registers (XCR0 bits 1 and 2: SSE and AVX
// state). GCC's __builtin_cpu_supports would link in a start-up routine
// that questions the processor on every run of every program, some 40
// microseconds in a virtual machine, where each question traps to the host.
bool have_avx2() {
  static const bool have = [] {
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (__get_cpuid(1, &a, &b, &c, &d) == 0 || (c & bit_OSXSAVE) == 0 || (c & bit_AVX) == 0)
      return false;
    unsigned xcr0_low = 0, xcr0_high = 0;
    __asm__("xgetbv" : "=a"(xcr0_low), "=d"(xcr0_high) : "c"(0));
    if ((xcr0_low & 6) != 6) return false;
    return __get_cpuid_count(7, 0, &a, &b, &c, &d) != 0 && (b & bit_AVX2) != 0;
  }();
  return have;
}
#endif

// The cheapest parse of the block [begin, end) under the given prices. Adds
// the parse's symbols to stats. One instance per variant, so that its
// window, minimum length and distance split are constants.
template <bool kDict8k, bool kLiteralTree>
std::vector<Token> optimal_parse_variant(std::span<const std::uint8_t> input, const Copies& copies,
                                         const Prices& prices, std::size_t begin, std::size_t end,
                                         Statistics& stats) {
  constexpr Variant v{kDict8k, kLiteralTree};
  const std::size_t n = end - begin;
  // Past the end, room for the copies that run beyond the block, and for
  // the lengths the relaxations mask: their ways lead nowhere (the parse is
  // traced back from the end), which costs less than cutting every copy
  // short near the end.
  thread_local std::vector<std::uint64_t> best_buffer;
  best_buffer.assign(n + std::max(v.max_length(), kFinderMaxLength) + 4, kUnreached);
  std::uint64_t* best = best_buffer.data();
  best[0] = 0;
  const StepPrices<v.max_length()> steps(v, prices);
#if ZIPLIB_IMPLODE_AVX2
  if (copies.vector_parse && have_avx2())
    relax_avx2<kDict8k, kLiteralTree>(input, copies, steps, begin, n, best);
  else
#endif
    relax_plain<kDict8k, kLiteralTree>(input, copies, steps, begin, n, best);

  // The path, traced back once from the end: its steps come out last first.
  thread_local std::vector<Token> backwards;
  backwards.clear();
  for (std::size_t i = n; i > 0;) {
    const Token t{static_cast<std::uint16_t>(best[i] >> 16), static_cast<std::uint16_t>(best[i])};
    i -= t.length;
    backwards.push_back(t);
    count_token(v, t, &input[begin + i], stats);
  }
  return std::vector<Token>(backwards.rbegin(), backwards.rend());
}

// A quick parse for a first set of trees: at each position the longest
// match, unless the next position has a longer one (lazy matching), and only
// where it is priced below the literals it replaces. Adds the parse's
// symbols to stats. One instance per variant, like the optimal parse.
template <bool kDict8k, bool kLiteralTree>
std::vector<Token> lazy_parse_variant(std::span<const std::uint8_t> input, const Copies& copies,
                                      const Prices& prices, std::size_t begin, std::size_t end,
                                      Statistics& stats) {
  constexpr Variant v{kDict8k, kLiteralTree};
  const std::uint16_t* pairs = kLiteralTree ? nullptr : copies.pairs.data();
  // The longest usable copy at pos, or none. Inlined: as a call it took
  // 4% of the encoder's time.
  auto longest = [&](std::size_t pos) __attribute__((always_inline))->Token {
    std::span<const Match> matches = copies.table.at(pos);
    const unsigned room = static_cast<unsigned>(std::min<std::size_t>(v.max_length(), end - pos));
    for (std::size_t i = matches.size(); i-- > 0;) {
      if (matches[i].distance > v.window()) continue;
      unsigned len = std::min<unsigned>(matches[i].length, room);
      if (len < v.min_length()) break;
      return Token{static_cast<std::uint16_t>(len), matches[i].distance};
    }
    if (pairs && pairs[pos] != 0 && pairs[pos] <= v.window() && room >= 2)
      return Token{2, pairs[pos]};
    return Token{0, 0};
  };
  // The price of the block's first k bytes as literals, for every k: a
  // short copy is weighed against the literals it replaces by one
  // subtraction, without a loop whose length changes from copy to copy.
  thread_local std::vector<std::uint32_t> literal_sums;
  literal_sums.resize(end - begin + 1);
  std::uint32_t* const sum = literal_sums.data() - begin;  // indexed by position
  sum[begin] = 0;
  for (std::size_t pos = begin; pos < end; ++pos)
    sum[pos + 1] = sum[pos] + prices.literal[input[pos]];
  auto worth = [&](std::size_t pos, Token m) {
    if (m.length == 0) return false;
    if (m.length >= 8) return true;
    return prices.match_base + prices.distance[(m.distance - 1u) >> v.low_bits()] +
               prices.length[m.length] <
           sum[pos + m.length] - sum[pos];
  };
  std::vector<Token> tokens;
  tokens.reserve((end - begin) / 2);
  std::size_t pos = begin;
  Token m = begin < end ? longest(begin) : Token{0, 0};  // longest(pos)
  while (pos < end) {
    bool take = worth(pos, m);
    Token next{0, 0};
    bool next_known = false;
    if (take && pos + 1 < end) {
      next = longest(pos + 1);
      next_known = true;
      if (next.length > m.length && worth(pos + 1, next)) take = false;
    }
    if (take) {
      tokens.push_back(m);
      count_token(v, m, &input[pos], stats);
      pos += m.length;
      if (pos < end) m = longest(pos);
    } else {
      tokens.push_back(Token{1, 0});
      ++stats.literal[input[pos]];
      ++pos;
      if (pos < end) m = next_known ? next : longest(pos);
    }
  }
  return tokens;
}

// Calls f(dict8k, literal_tree) with the variant's two bits as compile-time
// constants (std::bool_constant), to pick the parsers' instance.
template <typename F>
auto with_variant(const Variant& v, F f) {
  using Yes = std::true_type;
  using No = std::false_type;
  if (v.dict8k) return v.literal_tree ? f(Yes{}, Yes{}) : f(Yes{}, No{});
  return v.literal_tree ? f(No{}, Yes{}) : f(No{}, No{});
}

std::vector<Token> optimal_parse(std::span<const std::uint8_t> input, const Copies& copies,
                                 const Variant& v, const Prices& prices, std::size_t begin,
                                 std::size_t end, Statistics& stats) {
  return with_variant(v, [&](auto dict8k, auto literal_tree) {
    return optimal_parse_variant<dict8k, literal_tree>(input, copies, prices, begin, end, stats);
  });
}

std::vector<Token> lazy_parse(std::span<const std::uint8_t> input, const Copies& copies,
                              const Variant& v, const Prices& prices, std::size_t begin,
                              std::size_t end, Statistics& stats) {
  return with_variant(v, [&](auto dict8k, auto literal_tree) {
    return lazy_parse_variant<dict8k, literal_tree>(input, copies, prices, begin, end, stats);
  });
}

// The code lengths for one tree that make it cheapest to send, description
// included. The lengths of least total weight are not always the answer:
// when many symbols are rare or unused (small members), lengths that grow
// steadily with the symbol cost a few bits more per use but describe in far
// fewer bytes. So three sets are priced: the optimal one, one built from the
// counts made non-increasing (each raised to the largest count after it),
// and one where only the unused symbols are so raised.
std::vector<std::uint8_t> cheapest_tree(std::span<const std::uint32_t> freq) {
  const std::size_t n = freq.size();
  std::vector<std::uint32_t> monotone(freq.begin(), freq.end()),
      unused_raised(freq.begin(), freq.end());
  for (std::size_t i = n - 1; i-- > 0;) {
    monotone[i] = std::max(monotone[i], monotone[i + 1]);
    if (freq[i] == 0) unused_raised[i] = monotone[i + 1];
  }
  std::vector<std::uint8_t> best;
  std::uint64_t best_bits = UINT64_MAX;
  auto consider = [&](std::span<const std::uint32_t> weights) {
    std::vector<std::uint8_t> lengths = limited_code_lengths(weights, kMaxCodeLength);
    std::uint64_t bits = 8 * shannon_fano::write_description(lengths).size();
    for (std::size_t i = 0; i < n; ++i) bits += std::uint64_t{freq[i]} * lengths[i];
    if (bits < best_bits) {
      best_bits = bits;
      best = std::move(lengths);
    }
  };
  consider(freq);
  consider(monotone);
  consider(unused_raised);
  return best;
}

Trees build_trees(const Variant& v, const Statistics& s) {
  Trees t;
  if (v.literal_tree) t.literal = cheapest_tree(s.literal);
  t.length = cheapest_tree(s.length);
  t.distance = cheapest_tree(s.distance);
  return t;
}

// Exact size in bits of the stream for this parse and these trees.
std::uint64_t stream_bits(const Variant& v, const Trees& trees, const Statistics& s) {
  std::uint64_t bits = 0;
  if (v.literal_tree) bits += 8 * shannon_fano::write_description(trees.literal).size();
  bits += 8 * shannon_fano::write_description(trees.length).size();
  bits += 8 * shannon_fano::write_description(trees.distance).size();
  for (unsigned b = 0; b < kLiteralCodes; ++b)
    bits += std::uint64_t{s.literal[b]} * (1 + (v.literal_tree ? trees.literal[b] : 8u));
  for (unsigned sym = 0; sym < kLengthCodes; ++sym)
    bits += std::uint64_t{s.length[sym]} * (1 + v.low_bits() + trees.length[sym] +
                                            (sym == kLengthCodes - 1 ? kLongLengthBits : 0));
  for (unsigned c = 0; c < kDistanceCodes; ++c)
    bits += std::uint64_t{s.distance[c]} * trees.distance[c];
  return bits;
}

// The codes of a set of trees, as the writer sends them.
struct Codes {
  std::vector<std::uint16_t> literal, length, distance;
};

// Appends the tree descriptions to `out`, in the order the decoder reads
// them (literals if any, lengths, distances), and returns their codes.
Codes describe_trees(const Variant& v, const Trees& trees, std::vector<std::uint8_t>& out) {
  Codes codes;
  auto describe = [&](const std::vector<std::uint8_t>& lengths, std::vector<std::uint16_t>& code) {
    std::vector<std::uint8_t> description = shannon_fano::write_description(lengths);
    out.insert(out.end(), description.begin(), description.end());
    code.resize(lengths.size());
    // Package-merge lengths always form a complete code, which assign_codes
    // accepts.
    shannon_fano::assign_codes(lengths, code);
  };
  if (v.literal_tree) describe(trees.literal, codes.literal);
  describe(trees.length, codes.length);
  describe(trees.distance, codes.distance);
  return codes;
}

// Bits not yet a whole byte: the low `count` bits of `pending`.
struct PendingBits {
  std::uint64_t pending = 0;
  unsigned count = 0;
};

// Appends the codes of the tokens, which parse input from position pos on,
// to out, lowest bit first like BitWriter, but gathered a whole token at a
// time: a token takes at most 1 + 7 + 16 + 16 + 8 = 48 bits, so with fewer
// than 8 pending it fits the 64-bit buffer. Its whole bytes are then stored
// at once: all 8 bytes of the buffer go into room made ahead for a batch of
// tokens, and the output moves on by the whole bytes among them. The last
// bits stay in `bits`. Returns the position after the tokens.
std::size_t encode_tokens(std::span<const std::uint8_t> input, std::size_t pos, const Variant& v,
                          const Trees& trees, const Codes& codes, const std::vector<Token>& tokens,
                          std::vector<std::uint8_t>& out, PendingBits& bits) {
  std::uint64_t pending = bits.pending;
  unsigned count = bits.count;
  auto put = [&](std::uint32_t value, unsigned n) {
    pending |= std::uint64_t{value} << count;
    count += n;
  };
  const unsigned low_bits = v.low_bits();
  const std::uint32_t low_mask = (1u << low_bits) - 1;
  constexpr std::size_t kBatch = 4096;           // tokens
  constexpr std::size_t kMostPerToken = 48 / 8;  // bytes
  std::size_t size = out.size();
  for (std::size_t first = 0; first < tokens.size(); first += kBatch) {
    const std::size_t last = std::min(tokens.size(), first + kBatch);
    out.resize(size + (last - first) * kMostPerToken + 8);
    std::uint8_t* at = out.data() + size;
    for (std::size_t k = first; k < last; ++k) {
      const Token t = tokens[k];
      if (t.distance == 0) {
        std::uint8_t b = input[pos];
        if (v.literal_tree) {
          put(1u | std::uint32_t{codes.literal[b]} << 1, 1 + trees.literal[b]);
        } else {
          put(1u | std::uint32_t{b} << 1, 9);
        }
      } else {
        unsigned d = t.distance - 1u;
        unsigned high = d >> low_bits;
        unsigned sym = length_symbol(v, t.length);
        put((d & low_mask) << 1, 1 + low_bits);  // flag bit 0, then the low bits
        put(codes.distance[high], trees.distance[high]);
        put(codes.length[sym], trees.length[sym]);
        if (sym == kLengthCodes - 1)
          put(t.length - v.min_length() - (kLengthCodes - 1), kLongLengthBits);
      }
      if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(at, &pending, 8);
      } else {
        for (unsigned byte = 0; byte < 8; ++byte)
          at[byte] = static_cast<std::uint8_t>(pending >> (8 * byte));
      }
      at += count / 8;
      pending >>= count & ~7u;
      count &= 7;
      pos += t.length;
    }
    size = static_cast<std::size_t>(at - out.data());
  }
  out.resize(size);
  bits.pending = pending;
  bits.count = count;
  return pos;
}

// A parse of the whole input: the tokens of each block, in order.
using Parse = std::vector<std::vector<Token>>;

// expected_bytes: about how long the stream will be (only to reserve room).
ImplodeStream write_stream(std::span<const std::uint8_t> input, const Variant& v,
                           const Trees& trees, const Parse& parse, std::size_t expected_bytes) {
  ImplodeStream out;
  out.flags = v.flags();
  Codes codes = describe_trees(v, trees, out.data);
  out.data.reserve(out.data.size() +
                   std::min<std::size_t>(expected_bytes, input.size() + input.size() / 4) + 8);
  PendingBits bits;
  std::size_t pos = 0;
  for (const std::vector<Token>& tokens : parse)
    pos = encode_tokens(input, pos, v, trees, codes, tokens, out.data, bits);
  if (bits.count > 0) out.data.push_back(static_cast<std::uint8_t>(bits.pending));
  return out;
}

MatchFinderOptions finder_options(unsigned window, const ImplodeEncodeOptions& options) {
  MatchFinderOptions f;
  f.window = window;
  f.min_length = 3;  // two-byte copies come from nearest_pairs()
  f.max_length = kFinderMaxLength;
  f.nice_length = std::max(options.nice_length, 3u);
  f.max_chain = std::max(options.max_chain, 1u);
  f.tail_window = 4096;
  return f;
}

// One variant being refined: each pass parses with the prices of the trees
// the previous pass built, and the smallest result so far is kept. The
// first pass is a lazy parse with estimated prices, the others optimal.
struct Attempt {
  explicit Attempt(Variant v) : variant(v) {}
  Variant variant;
  Prices prices;
  Parse tokens;  // the parse that gave `bits`
  Trees trees;
  std::uint64_t bits = UINT64_MAX;
  // After the first pass of a variant with a literal tree: about what the
  // variant without one would reach (see implode_best).
  std::uint64_t bits_without_literal_tree = UINT64_MAX;
  std::uint64_t first_far_bytes = 0;  // Statistics::far_bytes of the first pass
  unsigned passes_done = 0;
  bool converged = false;
  // A first pass may parse only every sample_every-th block (see
  // kFirstPassSample): its counts, scaled to the whole input, give the trees
  // and `bits` is an estimate (`estimated`), with no stream to show for it.
  std::size_t sample_every = 1;
  bool estimated = false;
  Parse pieces;                             // this pass's parse
  std::vector<Statistics> piece_stats;      // and its symbol counts
  std::atomic<std::size_t> blocks_left{0};  // of this pass, not yet parsed

  std::uint64_t bytes() const { return bits == UINT64_MAX ? bits : (bits + 7) / 8; }

  void parse_block(std::span<const std::uint8_t> input, const Copies& copies, std::size_t block) {
    const std::size_t size = parse_block_size(input.size());
    std::size_t begin = block * size, end = std::min(input.size(), begin + size);
    Statistics& stats = piece_stats[block];
    if (passes_done == 0 && block % sample_every != 0) return;
    pieces[block] = passes_done == 0
                        ? lazy_parse(input, copies, variant, prices, begin, end, stats)
                        : optimal_parse(input, copies, variant, prices, begin, end, stats);
  }

  void finish_pass(std::size_t input_size) {
    ++passes_done;
    Statistics stats;
    for (const Statistics& p : piece_stats) {
      for (unsigned b = 0; b < kLiteralCodes; ++b) stats.literal[b] += p.literal[b];
      for (unsigned sym = 0; sym < kLengthCodes; ++sym) stats.length[sym] += p.length[sym];
      for (unsigned c = 0; c < kDistanceCodes; ++c) stats.distance[c] += p.distance[c];
      stats.far_bytes += p.far_bytes;
    }
    if (passes_done == 1 && sample_every > 1 && piece_stats.size() > 1) {
      const std::size_t block = parse_block_size(input_size);
      std::uint64_t sampled = 0;
      for (std::size_t k = 0; k < piece_stats.size(); k += sample_every)
        sampled += std::min(input_size, (k + 1) * block) - k * block;
      auto scale = [&](std::uint32_t& f) {
        f = static_cast<std::uint32_t>(std::uint64_t{f} * input_size / sampled);
      };
      for (auto& f : stats.literal) scale(f);
      for (auto& f : stats.length) scale(f);
      for (auto& f : stats.distance) scale(f);
      scale(stats.far_bytes);
      estimated = true;
    }
    if (passes_done == 1) first_far_bytes = stats.far_bytes;
    Trees built = build_trees(variant, stats);
    std::uint64_t size = stream_bits(variant, built, stats);
    if (variant.literal_tree && passes_done == 1) {
      // The same parse with its literals as 8 raw bits and no literal tree.
      std::uint64_t literal_bits = 8 * shannon_fano::write_description(built.literal).size();
      std::uint64_t literals = 0;
      for (unsigned b = 0; b < kLiteralCodes; ++b) {
        literal_bits += std::uint64_t{stats.literal[b]} * (1 + built.literal[b]);
        literals += stats.literal[b];
      }
      bits_without_literal_tree = size - literal_bits + 9 * literals;
    }
    if (size < bits) {
      bits = size;
      prices = prices_from_trees(variant, built);
      trees = std::move(built);
      tokens = std::move(pieces);
    } else {
      converged = true;
    }
    pieces.clear();
    piece_stats.clear();
  }
};

// Runs passes of the given attempts until each has done `passes` or stopped
// improving; all blocks of all attempts of one round share the threads. A
// first pass parses every sample_every-th block only.
void run_passes(std::span<const std::uint8_t> input, const Copies& copies,
                const std::vector<Attempt*>& attempts, unsigned passes, unsigned threads,
                std::size_t sample_every = 1) {
  const std::size_t size = parse_block_size(input.size());
  const std::size_t blocks = std::max<std::size_t>(1, (input.size() + size - 1) / size);
  for (;;) {
    std::vector<Attempt*> active;
    for (Attempt* a : attempts)
      if (!a->converged && a->passes_done < passes) active.push_back(a);
    if (active.empty()) return;
    std::vector<std::uint8_t> literals;
    for (Attempt* a : active) {
      if (a->passes_done == 0) {
        if (a->variant.literal_tree && literals.empty()) literals = literal_guess(input);
        a->prices = initial_prices(a->variant, literals);
        a->sample_every = sample_every;
      }
      a->pieces.assign(blocks, {});
      a->piece_stats.assign(blocks, {});
      a->blocks_left = blocks;
    }
    // The thread that parses an attempt's last block builds its trees, while
    // the other threads go on with the other attempts' blocks.
    run_parallel(active.size() * blocks, threads, [&](std::size_t job) {
      Attempt* a = active[job / blocks];
      a->parse_block(input, copies, job % blocks);
      if (a->blocks_left.fetch_sub(1) == 1) a->finish_pass(input.size());
    });
  }
}

void check_size(std::span<const std::uint8_t> input) {
  if (input.size() > kImplodeMaxInput) throw ImplodeInputTooLarge();
}

}  // namespace

bool implode_vector_parse() {
#if ZIPLIB_IMPLODE_AVX2
  return have_avx2();
#else
  return false;
#endif
}

ImplodeStream implode_encode(std::span<const std::uint8_t> input, bool dict8k, bool literal_tree,
                             const ImplodeEncodeOptions& options) {
  check_size(input);
  const MatchFinderOptions finder = finder_options(dict8k ? 8192 : 4096, options);
  MatchTable table = find_matches(input, finder);
  std::vector<std::uint16_t> pairs;
  if (!literal_tree) pairs = nearest_pairs(input, finder.window);
  Attempt a(Variant{dict8k, literal_tree});
  run_passes(input, Copies{table, pairs, options.vector_parse}, {&a}, std::max(options.passes, 1u),
             1);
  return write_stream(input, a.variant, a.trees, a.tokens, a.bytes());
}

ImplodeStream implode_best(std::span<const std::uint8_t> input, unsigned threads,
                           const ImplodeEncodeOptions& options) {
  check_size(input);
  // One 8K table serves all four variants: the 4K ones use its entries with
  // distances up to 4K, which are what a 4K search would have found.
  const MatchFinderOptions finder = finder_options(8192, options);
  MatchTable table = find_matches(input, finder, threads);
  Copies copies{table, {}, options.vector_parse};
  Attempt attempts[4] = {Attempt{{false, false}}, Attempt{{false, true}}, Attempt{{true, false}},
                         Attempt{{true, true}}};
  // A first pass of every variant; only those close to the best of them are
  // refined further. The optimal passes gain 1-4% over the first pass, those
  // with a literal tree 0.5-2% more than those without, so a variant with a
  // literal tree may trail one without by up to 1.5%, the other way round by
  // 0.3%, and between alike ones by 0.5%; variants further behind were not
  // seen to catch up. Data that the first pass leaves 3% above its own size
  // is not refined at all: it stays larger than storing it.
  //
  // The variants with a literal tree go first, the 8K one before the 4K
  // one: when the 8K parse copies 1/12 of the input or more from beyond 4K,
  // the 4K variants are not tried. A 4K parse must code those bytes some
  // other way; on the files measured, the 4K variant was 1% behind or
  // better with up to 5% of the input so copied, and 2.4-4.1% behind (far
  // outside the margins below) from 10% on.
  //
  // A variant without a literal tree is tried only when its sibling's
  // parse, with the literals priced at 8 raw bits, comes within 3% of the
  // best of them: the literal tree saving more than that, two-byte matches
  // do not make up for it (text, mostly).
  //
  // With threads for the blocks of both, the 4K one is parsed beside the 8K
  // one all the same, and its result dropped when it should not have been
  // tried: a second round would cost more time than the idle threads.
  const std::size_t blocks =
      (input.size() + parse_block_size(input.size()) - 1) / parse_block_size(input.size());
  const bool beside = threads >= 2 * blocks;
  // With an optimal pass to follow, the first passes parse a sample.
  const std::size_t sample = options.passes >= 2 ? kFirstPassSample : 1;
  run_passes(input, copies,
             beside ? std::vector<Attempt*>{&attempts[1], &attempts[3]}
                    : std::vector<Attempt*>{&attempts[3]},
             1, threads, sample);
  if (attempts[3].first_far_bytes * 12 >= input.size()) {
    attempts[1].bits = attempts[1].bits_without_literal_tree = UINT64_MAX;
    Parse().swap(attempts[1].tokens);
  } else if (!beside) {
    run_passes(input, copies, {&attempts[1]}, 1, threads, sample);
  }
  const std::uint64_t tree_best = std::min(attempts[1].bits, attempts[3].bits);
  std::vector<Attempt*> plain;
  for (std::size_t k : {std::size_t{0}, std::size_t{2}})
    if (attempts[k + 1].bits_without_literal_tree <= tree_best + tree_best / 32)
      plain.push_back(&attempts[k]);
  std::vector<std::uint16_t> pairs;
  if (!plain.empty()) {
    pairs = nearest_pairs(input, finder.window, threads);
    copies.pairs = pairs;
  }
  run_passes(input, copies, plain, 1, threads, sample);
  const Attempt* leader = &attempts[0];
  for (const Attempt& a : attempts)
    if (a.bits < leader->bits) leader = &a;
  const std::uint64_t first_best = leader->bits;
  std::vector<Attempt*> refine;
  const std::uint64_t stored_bits = std::uint64_t{8} * input.size();
  if (first_best < stored_bits + stored_bits / 32) {
    for (Attempt& a : attempts) {
      unsigned margin = a.variant.literal_tree == leader->variant.literal_tree ? 5
                        : a.variant.literal_tree                               ? 16
                                                                               : 3;
      if (a.bits <= first_best + first_best / 1024 * margin) refine.push_back(&a);
    }
  }
  // Only the refined ones and the first pass's best can still win: free the
  // others' parses. A first pass over a sample is no stream: the refined
  // attempts take their optimal parse whatever its size, and when none is
  // refined the best is parsed whole.
  for (Attempt& a : attempts) {
    const bool refined = std::find(refine.begin(), refine.end(), &a) != refine.end();
    if ((a.bits != first_best && !refined) || a.estimated) {
      Parse().swap(a.tokens);
      a.bits = UINT64_MAX;
    }
  }
  if (refine.empty() && leader->estimated) {
    Attempt& a = attempts[leader - attempts];  // parsed whole, after all
    a.passes_done = 0;
    a.estimated = false;
    a.converged = false;
    run_passes(input, copies, {&a}, 1, threads);
  }
  run_passes(input, copies, refine, std::max(options.passes, 1u), threads);
  std::size_t best = 0;
  for (std::size_t i = 1; i < 4; ++i)
    if (attempts[i].bytes() < attempts[best].bytes()) best = i;
  return write_stream(input, attempts[best].variant, attempts[best].trees, attempts[best].tokens,
                      attempts[best].bytes());
}

}  // namespace ziplib

namespace ziplib {

namespace {

// The streaming encoder's variants: 8K, with and without a literal tree
// (the 4K ones rarely win on data this large).
constexpr Variant kStreamVariants[2] = {{true, false}, {true, true}};
constexpr std::size_t kStreamHistory = 8192;
constexpr std::size_t kMinStreamSegment = std::size_t{1} << 14;

// Parses one segment (buffer[history..]) in blocks, the lazy way with
// estimated prices or optimally with given ones.
std::vector<Token> parse_segment(std::span<const std::uint8_t> buffer, std::size_t history,
                                 const Copies& copies, const Variant& v, const Prices& prices,
                                 bool optimal, Statistics& stats) {
  std::vector<Token> tokens;
  const std::size_t block = parse_block_size(buffer.size());
  for (std::size_t begin = history; begin < buffer.size(); begin += block) {
    std::size_t end = std::min(buffer.size(), begin + block);
    std::vector<Token> part = optimal ? optimal_parse(buffer, copies, v, prices, begin, end, stats)
                                      : lazy_parse(buffer, copies, v, prices, begin, end, stats);
    tokens.insert(tokens.end(), part.begin(), part.end());
  }
  return tokens;
}

// 32-bit counts would overflow on inputs past 4 GiB: counts are kept in
// 64 bits and scaled down for the trees, keeping every used symbol used.
struct WideStatistics {
  std::array<std::uint64_t, kLiteralCodes> literal{};
  std::array<std::uint64_t, kLengthCodes> length{};
  std::array<std::uint64_t, kDistanceCodes> distance{};
  void add(const Statistics& s) {
    for (unsigned b = 0; b < kLiteralCodes; ++b) literal[b] += s.literal[b];
    for (unsigned sym = 0; sym < kLengthCodes; ++sym) length[sym] += s.length[sym];
    for (unsigned c = 0; c < kDistanceCodes; ++c) distance[c] += s.distance[c];
  }
  Statistics narrow() const {
    std::uint64_t most = 0;
    for (std::uint64_t f : literal) most = std::max(most, f);
    for (std::uint64_t f : length) most = std::max(most, f);
    for (std::uint64_t f : distance) most = std::max(most, f);
    unsigned shift = 0;
    while ((most >> shift) > (std::uint64_t{1} << 30)) ++shift;
    auto scale = [&](std::uint64_t f) {
      return static_cast<std::uint32_t>(f == 0 ? 0 : std::max<std::uint64_t>(f >> shift, 1));
    };
    Statistics s;
    for (unsigned b = 0; b < kLiteralCodes; ++b) s.literal[b] = scale(literal[b]);
    for (unsigned sym = 0; sym < kLengthCodes; ++sym) s.length[sym] = scale(length[sym]);
    for (unsigned c = 0; c < kDistanceCodes; ++c) s.distance[c] = scale(distance[c]);
    return s;
  }
};

// Exact size in bits of the stream for these trees and 64-bit counts.
std::uint64_t wide_stream_bits(const Variant& v, const Trees& trees, const WideStatistics& s) {
  std::uint64_t bits = 0;
  if (v.literal_tree) bits += 8 * shannon_fano::write_description(trees.literal).size();
  bits += 8 * shannon_fano::write_description(trees.length).size();
  bits += 8 * shannon_fano::write_description(trees.distance).size();
  for (unsigned b = 0; b < kLiteralCodes; ++b)
    bits += s.literal[b] * (1 + (v.literal_tree ? trees.literal[b] : 8u));
  for (unsigned sym = 0; sym < kLengthCodes; ++sym)
    bits += s.length[sym] * (1 + v.low_bits() + trees.length[sym] +
                             (sym == kLengthCodes - 1 ? kLongLengthBits : 0));
  for (unsigned c = 0; c < kDistanceCodes; ++c) bits += s.distance[c] * trees.distance[c];
  return bits;
}

}  // namespace

StreamImplodeResult implode_streaming(const std::function<bool(Sink&)>& read, Sink& out,
                                      std::uint64_t worth_below, unsigned jobs, unsigned threads,
                                      const ImplodeEncodeOptions& options) {
  StreamImplodeResult result;
  jobs = std::max(jobs, 1u);
  threads = std::max(threads, 1u);
  const MatchFinderOptions finder = finder_options(8192, options);

  // Pass 1: the symbol counts of a quick parse of every segment, for both
  // variants; the sums are the same in any order.
  WideStatistics totals[2];
  std::vector<Statistics> slot_stats[2];
  for (auto& s : slot_stats) s.resize(jobs);
  const std::size_t segment = std::max<std::size_t>(options.stream_segment, kMinStreamSegment);
  SegmentFeeder first(
      segment, kStreamHistory, jobs, threads,
      [&](std::size_t slot, std::span<const std::uint8_t> buffer, std::size_t history, bool) {
        MatchTable table = find_matches(buffer, finder, 1);
        std::vector<std::uint16_t> pairs = nearest_pairs(buffer, finder.window);
        const Copies copies{table, pairs, options.vector_parse};
        std::vector<std::uint8_t> literals = literal_guess(buffer.subspan(history));
        for (int k = 0; k < 2; ++k) {
          const Variant& v = kStreamVariants[k];
          Prices prices = initial_prices(v, literals);
          Statistics s;
          parse_segment(buffer, history, copies, v, prices, false, s);
          slot_stats[k][slot] = s;
        }
      },
      [&](std::size_t count) {
        for (int k = 0; k < 2; ++k)
          for (std::size_t i = 0; i < count; ++i) totals[k].add(slot_stats[k][i]);
        return true;
      });
  if (!read(first) || !first.finish()) return result;
  first.release();  // its buffer is not needed any more

  // The trees, once, from the totals; the variant that comes out smaller.
  int chosen = 0;
  Trees trees[2];
  std::uint64_t bits[2];
  for (int k = 0; k < 2; ++k) {
    trees[k] = build_trees(kStreamVariants[k], totals[k].narrow());
    bits[k] = wide_stream_bits(kStreamVariants[k], trees[k], totals[k]);
  }
  if (bits[1] < bits[0]) chosen = 1;
  const Variant v = kStreamVariants[chosen];
  result.flags = v.flags();
  result.estimated_bytes = (bits[chosen] + 7) / 8;
  if (result.estimated_bytes >= worth_below) {
    result.ok = true;
    result.worth_it = false;
    return result;
  }

  // Pass 2: every segment parsed optimally for these trees and coded, the
  // pieces joined in order behind the tree descriptions.
  const Prices prices = prices_from_trees(v, trees[chosen]);
  BitJoiner sink(out);
  std::vector<std::uint8_t> head;
  const Codes codes = describe_trees(v, trees[chosen], head);
  if (!sink.put(head, 0, 0)) return result;
  struct Piece {
    std::vector<std::uint8_t> bytes;
    PendingBits tail;
  };
  std::vector<Piece> pieces(jobs);
  SegmentFeeder second(
      segment, kStreamHistory, jobs, threads,
      [&](std::size_t slot, std::span<const std::uint8_t> buffer, std::size_t history, bool) {
        MatchTable table = find_matches(buffer, finder, 1);
        std::vector<std::uint16_t> pairs;
        if (!v.literal_tree) pairs = nearest_pairs(buffer, finder.window);
        Statistics unused;  // the trees are fixed by now
        std::vector<Token> tokens = parse_segment(
            buffer, history, Copies{table, pairs, options.vector_parse}, v, prices, true, unused);
        Piece& piece = pieces[slot];
        piece.bytes.clear();
        piece.tail = {};
        piece.bytes.reserve(buffer.size() - history + 64);
        encode_tokens(buffer, history, v, trees[chosen], codes, tokens, piece.bytes, piece.tail);
      },
      [&](std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) {
          Piece& piece = pieces[i];
          if (!sink.put(piece.bytes, piece.tail.pending, piece.tail.count)) return false;
          std::vector<std::uint8_t>().swap(piece.bytes);
        }
        return true;
      });
  if (!read(second) || !second.finish() || !sink.finish()) return result;
  result.bytes = sink.count();
  result.ok = true;
  result.worth_it = true;
  return result;
}

}  // namespace ziplib
