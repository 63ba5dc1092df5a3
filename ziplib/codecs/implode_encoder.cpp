#include "ziplib/codecs/implode_encoder.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "ziplib/codecs/cpu_features.h"
#include "ziplib/codecs/implode_parse.h"
#include "ziplib/codecs/implode_writer.h"
#include "ziplib/codecs/match_finder.h"
#include "ziplib/codecs/segment_feeder.h"
#include "ziplib/codecs/shannon_fano.h"
#include "ziplib/common/parallel.h"

namespace ziplib {

namespace {

using namespace implode_detail;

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
  // Once the rounds stop falling, this many more starts from the best
  // round's counts, shaken (see shake()); ImplodeEncodeOptions::restarts.
  unsigned restarts_left = 0;
  std::uint64_t last_bits = UINT64_MAX;  // the round before, in this descent
  Statistics best_stats;                 // the counts of the parse that gave `bits`
  std::uint64_t random = 0x9e3779b97f4a7c15;
  // A first pass may parse only every sample_every-th block (see
  // kFirstPassSample): its counts, scaled to the whole input, give the trees
  // and `bits` is an estimate (`estimated`), with no stream to show for it.
  std::size_t sample_every = 1;
  bool estimated = false;
  Parse pieces;                             // this pass's parse
  std::vector<Statistics> piece_stats;      // and its symbol counts
  std::atomic<std::size_t> blocks_left{0};  // of this pass, not yet parsed

  // The next of a fixed sequence of pseudo-random numbers (xorshift64*):
  // the same restarts on every run and any number of threads.
  std::uint64_t next_random() {
    random ^= random >> 12;
    random ^= random << 25;
    random ^= random >> 27;
    return random * 0x2545f4914f6cdd1d;
  }
  // The best parse's counts, each scaled by its own factor within 1/8 of
  // one: trees close to the best ones, from which the descent may settle
  // lower. Far larger shakes (a third of the counts swapped for others, as
  // zopfli does, or factors within a half) found less on the files
  // measured, smaller ones (1/24) too.
  Statistics shake(Statistics s) {
    auto scale = [&](auto& counts) {
      for (auto& f : counts) {
        // A factor in [7/8, 9/8), in 24-bit fixed point.
        const std::uint64_t factor = (next_random() >> 42) + (std::uint64_t{7} << 21);
        f = static_cast<std::uint32_t>((f * factor + (std::uint64_t{1} << 23)) >> 24);
      }
    };
    if (variant.literal_tree) scale(s.literal);
    scale(s.length);
    scale(s.distance);
    return s;
  }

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
      trees = built;
      tokens = std::move(pieces);
      best_stats = stats;
    }
    if (size < last_bits) {
      last_bits = size;
      prices = prices_from_trees(variant, built);
    } else if (restarts_left > 0) {
      --restarts_left;
      last_bits = UINT64_MAX;
      prices = prices_from_trees(variant, build_trees(variant, shake(best_stats)));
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

// The four variants, in implode_best()'s order of preference on equal
// sizes.
enum VariantIndex : std::size_t {
  k4kTwoTrees,  // 4K window, literals as 8 raw bits
  k4kLiteralTree,
  k8kTwoTrees,
  k8kLiteralTree,
  kVariants
};
constexpr Variant kVariantOf[kVariants] = {
    {false, false}, {false, true}, {true, false}, {true, true}};

void check_size(std::span<const std::uint8_t> input) {
  if (input.size() > kImplodeMaxInput) throw ImplodeInputTooLarge();
}

}  // namespace

ImplodeEncodeOptions implode_options_for_level(unsigned level) {
  ImplodeEncodeOptions options;
  if (level == kImplodeLevelMax) {
    options.passes = 40;
    options.restarts = 6;
    options.refine_all_below = std::size_t{128} << 10;
    options.max_chain = 256;
    options.nice_length = kFinderMaxLength;
  }
  return options;
}

bool implode_vector_parse() {
#if ZIPLIB_IMPLODE_AVX2
  return cpu_has_avx2();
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
  a.restarts_left = options.restarts;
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
  Attempt attempts[kVariants] = {
      Attempt{kVariantOf[k4kTwoTrees]}, Attempt{kVariantOf[k4kLiteralTree]},
      Attempt{kVariantOf[k8kTwoTrees]}, Attempt{kVariantOf[k8kLiteralTree]}};
  for (Attempt& a : attempts) a.restarts_left = options.restarts;
  Attempt& tree4k = attempts[k4kLiteralTree];
  Attempt& tree8k = attempts[k8kLiteralTree];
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
  //
  // Inputs under options.refine_all_below are refined in every variant
  // (the margins above guess, and a variant behind after the first pass
  // may still win by a few bytes).
  const bool every = input.size() < options.refine_all_below;
  const std::size_t blocks =
      (input.size() + parse_block_size(input.size()) - 1) / parse_block_size(input.size());
  const bool beside = threads >= 2 * blocks;
  // With an optimal pass to follow, the first passes parse a sample.
  const std::size_t sample = options.passes >= 2 ? kFirstPassSample : 1;
  run_passes(input, copies,
             beside ? std::vector<Attempt*>{&tree4k, &tree8k} : std::vector<Attempt*>{&tree8k}, 1,
             threads, sample);
  if (!every && tree8k.first_far_bytes * 12 >= input.size()) {
    tree4k.bits = tree4k.bits_without_literal_tree = UINT64_MAX;
    Parse().swap(tree4k.tokens);
  } else if (!beside) {
    run_passes(input, copies, {&tree4k}, 1, threads, sample);
  }
  const std::uint64_t tree_best = std::min(tree4k.bits, tree8k.bits);
  std::vector<Attempt*> plain;
  for (auto [two_trees, sibling] :
       {std::pair{&attempts[k4kTwoTrees], &tree4k}, std::pair{&attempts[k8kTwoTrees], &tree8k}})
    if (every || sibling->bits_without_literal_tree <= tree_best + tree_best / 32)
      plain.push_back(two_trees);
  std::vector<std::uint16_t> pairs;
  if (!plain.empty()) {
    pairs = nearest_pairs(input, finder.window, threads);
    copies.pairs = pairs;
  }
  run_passes(input, copies, plain, 1, threads, sample);
  const Attempt* leader = &attempts[k4kTwoTrees];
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
      if (every || a.bits <= first_best + first_best / 1024 * margin) refine.push_back(&a);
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
      a.bits = a.last_bits = UINT64_MAX;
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
  const Attempt* best = &attempts[k4kTwoTrees];
  for (const Attempt& a : attempts)
    if (a.bytes() < best->bytes()) best = &a;
  return write_stream(input, best->variant, best->trees, best->tokens, best->bytes());
}

}  // namespace ziplib
