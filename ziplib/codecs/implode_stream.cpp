// Streaming Implode (implode_streaming(), implode_encoder.h): the input in
// segments, read twice, the trees from the first reading and the stream
// from the second, in bounded memory whatever the input's size.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "ziplib/codecs/implode_encoder.h"
#include "ziplib/codecs/implode_parse.h"
#include "ziplib/codecs/implode_writer.h"
#include "ziplib/codecs/match_finder.h"
#include "ziplib/codecs/segment_feeder.h"

namespace ziplib {

namespace {

using namespace implode_detail;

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
      },
      options.progress);
  if (!read(first) || !first.finish()) return result;
  first.release();  // its buffer is not needed any more

  // The trees, once, from the totals; the variant that comes out smaller.
  int chosen = 0;
  Trees trees[2];
  std::uint64_t bits[2];
  for (int k = 0; k < 2; ++k) {
    trees[k] = build_trees(kStreamVariants[k], totals[k].narrow());
    bits[k] = stream_bits(kStreamVariants[k], trees[k], totals[k]);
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
      },
      options.progress);
  if (!read(second) || !second.finish() || !sink.finish()) return result;
  result.bytes = sink.count();
  result.ok = true;
  result.worth_it = true;
  return result;
}

}  // namespace ziplib
