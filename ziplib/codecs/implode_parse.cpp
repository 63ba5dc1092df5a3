#include "ziplib/codecs/implode_parse.h"

#include <type_traits>

#include "ziplib/codecs/cpu_features.h"
#include "ziplib/codecs/shannon_fano.h"
#include "ziplib/common/check.h"

namespace ziplib::implode_detail {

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
  return shannon_fano::limited_code_lengths(histogram, kMaxCodeLength);
}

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

namespace {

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
  if (copies.vector_parse && cpu_has_avx2())
    relax_avx2<kDict8k, kLiteralTree>(input, copies, steps, begin, n, best);
  else
#endif
    relax_plain<kDict8k, kLiteralTree>(input, copies, steps, begin, n, best);

  // Every position is reached, at a cost that keeps to its field.
  TOOLS_CHECK(best[n] < kUnreached && best[n] >> kCostShift < std::uint64_t{1} << 32);
  // The path, traced back once from the end: its steps come out last first.
  thread_local std::vector<Token> backwards;
  backwards.clear();
  for (std::size_t i = n; i > 0;) {
    const Token t{static_cast<std::uint16_t>(best[i] >> 16), static_cast<std::uint16_t>(best[i])};
    TOOLS_CHECK(t.length >= 1 && t.length <= i);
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
      TOOLS_CHECK(pos + m.length <= end);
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

}  // namespace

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

}  // namespace ziplib::implode_detail
