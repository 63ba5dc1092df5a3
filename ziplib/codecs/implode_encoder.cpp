#include "ziplib/codecs/implode_encoder.h"

#include <algorithm>
#include <array>
#include <bit>
#include <numeric>

#include "ziplib/codecs/bit_writer.h"
#include "ziplib/codecs/match_finder.h"
#include "ziplib/codecs/parallel.h"

namespace ziplib {

std::vector<std::uint8_t> limited_code_lengths(std::span<const std::uint32_t> freq, unsigned max_length) {
  // Package-merge (Larmore and Hirschberg): each symbol is a coin of its
  // frequency at every "denomination" 2^-1 ... 2^-max_length. At the finest
  // level the list is the symbols, lightest first; each coarser level merges
  // the symbols with the pairs ("packages") of the finer list. The cheapest
  // 2n - 2 items of the coarsest level, unpacked, give each symbol its code
  // length: the number of levels at which it was chosen. Because packages
  // pair neighbours in order, the chosen items at each level are a prefix of
  // that level's list, and the chosen symbols a prefix of the sorted ones.
  const std::size_t n = freq.size();
  std::vector<std::size_t> order(n);
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return freq[a] < freq[b]; });

  std::vector<std::vector<std::uint8_t>> is_package(max_length + 1);
  std::vector<std::uint64_t> list(n), next;
  for (std::size_t i = 0; i < n; ++i) list[i] = freq[order[i]];
  is_package[max_length].assign(n, 0);
  for (unsigned level = max_length - 1; level >= 1; --level) {
    next.clear();
    auto& kinds = is_package[level];
    kinds.clear();
    std::size_t leaf = 0, pair = 0, pairs = list.size() / 2;
    while (leaf < n || pair < pairs) {
      std::uint64_t package = pair < pairs ? list[2 * pair] + list[2 * pair + 1] : 0;
      if (pair >= pairs || (leaf < n && freq[order[leaf]] <= package)) {
        next.push_back(freq[order[leaf++]]);
        kinds.push_back(0);
      } else {
        next.push_back(package);
        kinds.push_back(1);
        ++pair;
      }
    }
    list.swap(next);
  }

  std::vector<std::uint8_t> sorted_length(n, 0);
  std::size_t take = 2 * n - 2;
  for (unsigned level = 1; level <= max_length && take > 0; ++level) {
    const auto& kinds = is_package[level];
    std::size_t leaves = 0, packages = 0;
    for (std::size_t i = 0; i < take && i < kinds.size(); ++i) (kinds[i] ? packages : leaves)++;
    for (std::size_t j = 0; j < leaves; ++j) ++sorted_length[j];
    take = 2 * packages;
  }
  std::vector<std::uint8_t> lengths(n);
  for (std::size_t i = 0; i < n; ++i) lengths[order[i]] = sorted_length[i];
  return lengths;
}

namespace {

// Tree description: the code lengths in symbol order as runs, one byte per
// run of up to 16 equal lengths (high nibble: run - 1, low nibble:
// length - 1), after a byte holding the number of run bytes - 1.
std::size_t shannon_fano_description_size(const std::vector<std::uint8_t>& lengths) {
  std::size_t runs = 0;
  for (std::size_t i = 0; i < lengths.size();) {
    std::size_t j = i;
    while (j < lengths.size() && j - i < 16 && lengths[j] == lengths[i]) ++j;
    ++runs;
    i = j;
  }
  return 1 + runs;
}

void write_shannon_fano_description(const std::vector<std::uint8_t>& lengths, std::vector<std::uint8_t>& out) {
  std::size_t count_at = out.size();
  out.push_back(0);
  for (std::size_t i = 0; i < lengths.size();) {
    std::size_t j = i;
    while (j < lengths.size() && j - i < 16 && lengths[j] == lengths[i]) ++j;
    out.push_back(static_cast<std::uint8_t>((j - i - 1) << 4 | (lengths[i] - 1)));
    i = j;
  }
  out[count_at] = static_cast<std::uint8_t>(out.size() - count_at - 2);
}

// Codes as the decoders read them: the complement of the canonical code
// (shortest first, ties by symbol), sent most significant bit first, so
// bit-reversed for an LSB-first writer.
std::vector<std::uint16_t> shannon_fano_stream_codes(const std::vector<std::uint8_t>& lengths) {
  std::array<unsigned, 17> count{}, next{};
  for (auto l : lengths) ++count[l];
  unsigned code = 0;
  for (unsigned len = 1; len <= 16; ++len) {
    code = (code + count[len - 1] * (len > 1)) << 1;
    next[len] = code;
  }
  std::vector<std::uint16_t> out(lengths.size());
  for (std::size_t s = 0; s < lengths.size(); ++s) {
    unsigned len = lengths[s];
    unsigned c = ~next[len]++ & ((1u << len) - 1);
    unsigned r = 0;
    for (unsigned b = 0; b < len; ++b) r |= ((c >> b) & 1u) << (len - 1 - b);
    out[s] = static_cast<std::uint16_t>(r);
  }
  return out;
}

}  // namespace

namespace {

constexpr unsigned kMaxCodeLength = 16;
constexpr unsigned kLengthCodes = 64;
constexpr unsigned kDistanceCodes = 64;
constexpr unsigned kLiteralCodes = 256;
constexpr unsigned kLongLengthBits = 8;  // extra bits after length code 63
constexpr std::uint32_t kUnreached = 0xffffffffu;

// One of the four ways to implode.
struct Variant {
  bool dict8k;
  bool literal_tree;

  unsigned low_bits() const { return dict8k ? 7 : 6; }
  unsigned window() const { return dict8k ? 8192 : 4096; }
  unsigned min_length() const { return literal_tree ? 3 : 2; }
  unsigned max_length() const { return min_length() + kLengthCodes - 1 + 255; }
  std::uint16_t flags() const {
    return static_cast<std::uint16_t>((dict8k ? kImplodeFlag8K : 0) | (literal_tree ? kImplodeFlagLiteralTree : 0));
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
  for (unsigned b = 0; b < kLiteralCodes; ++b) p.literal[b] = 1 + (v.literal_tree ? trees.literal[b] : 8u);
  p.length.assign(v.max_length() + 1, 0);
  for (unsigned len = v.min_length(); len <= v.max_length(); ++len) {
    unsigned sym = length_symbol(v, len);
    p.length[len] = trees.length[sym] + (sym == kLengthCodes - 1 ? kLongLengthBits : 0);
  }
  p.match_base = 1 + v.low_bits();
  for (unsigned c = 0; c < kDistanceCodes; ++c) p.distance[c] = trees.distance[c];
  return p;
}

// Prices for the first parse, before any statistics: literals from the byte
// histogram, short lengths and near distances a little cheaper than others.
Prices initial_prices(const Variant& v, std::span<const std::uint8_t> input) {
  Trees guess;
  if (v.literal_tree) {
    std::array<std::uint32_t, kLiteralCodes> histogram{};
    for (std::uint8_t b : input) ++histogram[b];
    guess.literal = limited_code_lengths(histogram, kMaxCodeLength);
  }
  guess.length.resize(kLengthCodes);
  guess.distance.resize(kDistanceCodes);
  for (unsigned s = 0; s < kLengthCodes; ++s) guess.length[s] = static_cast<std::uint8_t>(2 + std::bit_width(s + 1));
  for (unsigned c = 0; c < kDistanceCodes; ++c) guess.distance[c] = static_cast<std::uint8_t>(3 + std::bit_width(c));
  return prices_from_trees(v, guess);
}

// The cheapest parse under the given prices: a shortest path over the
// positions of the input, where a literal steps one byte and a match of
// length L steps L bytes. Every length a table entry allows is tried, at
// that entry's distance.
std::vector<Token> optimal_parse(std::span<const std::uint8_t> input, const MatchTable& table, const Variant& v,
                                 const Prices& prices) {
  const std::size_t n = input.size();
  std::vector<std::uint32_t> cost(n + 1, kUnreached);
  std::vector<Token> step(n + 1, Token{0, 0});
  cost[0] = 0;
  const unsigned min_length = v.min_length();
  const unsigned max_length = v.max_length();
  const unsigned window = v.window();
  const unsigned low_bits = v.low_bits();
  const std::uint32_t* length_price = prices.length.data();

  for (std::size_t pos = 0; pos < n; ++pos) {
    const std::uint32_t here = cost[pos];
    std::uint32_t c = here + prices.literal[input[pos]];
    if (c < cost[pos + 1]) {
      cost[pos + 1] = c;
      step[pos + 1] = Token{1, 0};
    }
    std::span<const Match> matches = table.at(pos);
    if (matches.empty()) continue;
    if (table.is_tail(pos)) {
      const Match& m = matches[0];
      unsigned len = std::min<unsigned>(m.length, max_length);
      if (len >= min_length && m.distance <= window) {
        c = here + prices.match_base + prices.distance[(m.distance - 1u) >> low_bits] + length_price[len];
        if (c < cost[pos + len]) {
          cost[pos + len] = c;
          step[pos + len] = Token{static_cast<std::uint16_t>(len), m.distance};
        }
      }
      continue;
    }
    unsigned len = min_length;
    for (const Match& m : matches) {
      if (m.distance > window) break;  // entries are nearest first
      unsigned top = std::min<unsigned>(m.length, max_length);
      if (top < len) continue;
      const std::uint32_t base = here + prices.match_base + prices.distance[(m.distance - 1u) >> low_bits];
      std::uint32_t* target = &cost[pos];
      for (; len <= top; ++len) {
        c = base + length_price[len];
        if (c < target[len]) {
          target[len] = c;
          step[pos + len] = Token{static_cast<std::uint16_t>(len), m.distance};
        }
      }
    }
  }

  std::size_t count = 0;
  for (std::size_t pos = n; pos > 0; pos -= step[pos].length) ++count;
  std::vector<Token> tokens(count);
  for (std::size_t pos = n; pos > 0; pos -= step[pos].length) tokens[--count] = step[pos];
  return tokens;
}

Statistics count_symbols(std::span<const std::uint8_t> input, const Variant& v, const std::vector<Token>& tokens) {
  Statistics s;
  std::size_t pos = 0;
  for (const Token& t : tokens) {
    if (t.distance == 0) {
      ++s.literal[input[pos]];
    } else {
      ++s.length[length_symbol(v, t.length)];
      ++s.distance[(t.distance - 1u) >> v.low_bits()];
    }
    pos += t.length;
  }
  return s;
}

Trees build_trees(const Variant& v, const Statistics& s) {
  Trees t;
  if (v.literal_tree) t.literal = limited_code_lengths(s.literal, kMaxCodeLength);
  t.length = limited_code_lengths(s.length, kMaxCodeLength);
  t.distance = limited_code_lengths(s.distance, kMaxCodeLength);
  return t;
}

// Exact size in bits of the stream for this parse and these trees.
std::uint64_t stream_bits(const Variant& v, const Trees& trees, const Statistics& s) {
  std::uint64_t bits = 0;
  if (v.literal_tree) bits += 8 * shannon_fano_description_size(trees.literal);
  bits += 8 * shannon_fano_description_size(trees.length);
  bits += 8 * shannon_fano_description_size(trees.distance);
  for (unsigned b = 0; b < kLiteralCodes; ++b)
    bits += std::uint64_t{s.literal[b]} * (1 + (v.literal_tree ? trees.literal[b] : 8u));
  for (unsigned sym = 0; sym < kLengthCodes; ++sym)
    bits += std::uint64_t{s.length[sym]} * (1 + v.low_bits() + trees.length[sym] +
                                             (sym == kLengthCodes - 1 ? kLongLengthBits : 0));
  for (unsigned c = 0; c < kDistanceCodes; ++c) bits += std::uint64_t{s.distance[c]} * trees.distance[c];
  return bits;
}

ImplodeStream write_stream(std::span<const std::uint8_t> input, const Variant& v, const Trees& trees,
                           const std::vector<Token>& tokens) {
  ImplodeStream out;
  out.flags = v.flags();
  if (v.literal_tree) write_shannon_fano_description(trees.literal, out.data);
  write_shannon_fano_description(trees.length, out.data);
  write_shannon_fano_description(trees.distance, out.data);

  std::vector<std::uint16_t> literal_code, length_code, distance_code;
  if (v.literal_tree) literal_code = shannon_fano_stream_codes(trees.literal);
  length_code = shannon_fano_stream_codes(trees.length);
  distance_code = shannon_fano_stream_codes(trees.distance);

  BitWriter bits(out.data);
  const unsigned low_bits = v.low_bits();
  std::size_t pos = 0;
  for (const Token& t : tokens) {
    if (t.distance == 0) {
      std::uint8_t b = input[pos];
      bits.put(1, 1);
      if (v.literal_tree)
        bits.put(literal_code[b], trees.literal[b]);
      else
        bits.put(b, 8);
    } else {
      unsigned d = t.distance - 1u;
      unsigned high = d >> low_bits;
      unsigned sym = length_symbol(v, t.length);
      bits.put(0, 1);
      bits.put(d & ((1u << low_bits) - 1), low_bits);
      bits.put(distance_code[high], trees.distance[high]);
      bits.put(length_code[sym], trees.length[sym]);
      if (sym == kLengthCodes - 1) bits.put(t.length - v.min_length() - (kLengthCodes - 1), kLongLengthBits);
    }
    pos += t.length;
  }
  bits.flush();
  return out;
}

MatchFinderOptions finder_options(bool dict8k, const ImplodeEncodeOptions& options) {
  MatchFinderOptions f;
  f.window = dict8k ? 8192 : 4096;
  f.min_length = 2;
  f.max_length = kFinderMaxLength;
  f.nice_length = std::max(options.nice_length, 3u);
  f.max_chain = std::max(options.max_chain, 1u);
  return f;
}

ImplodeStream encode_with_table(std::span<const std::uint8_t> input, const MatchTable& table, const Variant& v,
                                const ImplodeEncodeOptions& options) {
  Prices prices = initial_prices(v, input);
  std::vector<Token> best_tokens;
  Trees best_trees;
  std::uint64_t best_bits = UINT64_MAX;
  const unsigned passes = std::max(options.passes, 1u);
  for (unsigned pass = 0; pass < passes; ++pass) {
    std::vector<Token> tokens = optimal_parse(input, table, v, prices);
    Statistics stats = count_symbols(input, v, tokens);
    Trees trees = build_trees(v, stats);
    std::uint64_t bits = stream_bits(v, trees, stats);
    if (bits >= best_bits) break;  // no longer improving
    best_bits = bits;
    best_tokens = std::move(tokens);
    best_trees = trees;
    prices = prices_from_trees(v, trees);
  }
  return write_stream(input, v, best_trees, best_tokens);
}

}  // namespace

ImplodeStream implode_encode(std::span<const std::uint8_t> input, bool dict8k, bool literal_tree,
                             const ImplodeEncodeOptions& options) {
  MatchTable table = find_matches(input, finder_options(dict8k, options));
  return encode_with_table(input, table, Variant{dict8k, literal_tree}, options);
}

ImplodeStream implode_best(std::span<const std::uint8_t> input, unsigned threads,
                           const ImplodeEncodeOptions& options) {
  // Input no longer than 4K + 1 bytes has no distance beyond 4K: one table
  // serves both dictionary sizes.
  const bool shared_table = input.size() <= 4097;
  MatchTable tables[2];
  run_parallel(shared_table ? 1 : 2, threads, [&](std::size_t i) {
    tables[i] = find_matches(input, finder_options(i == 1, options));
  });
  const Variant variants[4] = {{false, false}, {false, true}, {true, false}, {true, true}};
  ImplodeStream results[4];
  run_parallel(4, threads, [&](std::size_t i) {
    const MatchTable& table = tables[shared_table ? 0 : (variants[i].dict8k ? 1 : 0)];
    results[i] = encode_with_table(input, table, variants[i], options);
  });
  std::size_t best = 0;
  for (std::size_t i = 1; i < 4; ++i)
    if (results[i].data.size() < results[best].data.size()) best = i;
  return std::move(results[best]);
}

}  // namespace ziplib
