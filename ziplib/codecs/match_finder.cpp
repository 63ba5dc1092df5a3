#include "ziplib/codecs/match_finder.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "ziplib/codecs/parallel.h"

namespace ziplib {

std::size_t common_length(const std::uint8_t* a, const std::uint8_t* b, std::size_t limit) {
  std::size_t n = 0;
  // Eight bytes at a time: the first differing byte is the lowest set byte
  // of the XOR on a little-endian load.
  while (n + 8 <= limit) {
    std::uint64_t x, y;
    std::memcpy(&x, a + n, 8);
    std::memcpy(&y, b + n, 8);
    if (std::uint64_t diff = x ^ y) {
      if constexpr (std::endian::native == std::endian::little)
        return n + static_cast<std::size_t>(__builtin_ctzll(diff) / 8);
      break;
    }
    n += 8;
  }
  while (n < limit && a[n] == b[n]) ++n;
  return n;
}

namespace {

constexpr unsigned kHashBits = 16;
constexpr std::uint32_t kNoPos = UINT32_MAX;

inline std::uint32_t hash3(const std::uint8_t* p) {
  std::uint32_t v = std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16;
  return (v * 2654435761u) >> (32 - kHashBits);
}

inline std::uint32_t pair_key(const std::uint8_t* p) { return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8; }

// The search state: the newest position of every two-byte pair, the newest
// position of every three-byte hash, and for each position in the window the
// previous one with the same hash.
struct Chains {
  std::vector<std::uint32_t> pair_head = std::vector<std::uint32_t>(1u << 16, kNoPos);
  std::vector<std::uint32_t> head = std::vector<std::uint32_t>(1u << kHashBits, kNoPos);
  std::vector<std::uint32_t> prev;
  std::size_t mask;

  explicit Chains(unsigned window) {
    std::size_t ring = 1;
    while (ring < std::size_t{window} * 2) ring <<= 1;
    prev.assign(ring, kNoPos);
    mask = ring - 1;
  }

  void insert(std::span<const std::uint8_t> in, std::size_t pos) {
    if (pos + 1 < in.size()) pair_head[pair_key(&in[pos])] = static_cast<std::uint32_t>(pos);
    if (pos + 2 < in.size()) {
      std::uint32_t h = hash3(&in[pos]);
      prev[pos & mask] = head[h];
      head[h] = static_cast<std::uint32_t>(pos);
    }
  }
};

// Searches positions [begin, end). offsets[pos] receives the index of pos's
// first entry in `matches`; tail[pos] is set for the positions inside a long
// match.
void search_segment(std::span<const std::uint8_t> in, std::size_t begin, std::size_t end,
                    const MatchFinderOptions& opt, std::uint32_t* offsets, std::uint8_t* tail,
                    std::vector<Match>& matches) {
  Chains chains(opt.window);
  const std::size_t min_length = std::max(opt.min_length, 2u);
  const std::size_t n = in.size();
  for (std::size_t p = begin > opt.window ? begin - opt.window : 0; p < begin; ++p) chains.insert(in, p);

  std::size_t pos = begin;
  while (pos < end) {
    offsets[pos] = static_cast<std::uint32_t>(matches.size());
    const std::size_t limit = std::min<std::size_t>(opt.max_length, n - pos);
    const std::uint8_t* here = &in[pos];
    std::size_t best = min_length - 1;
    std::size_t best_distance = 0;

    auto consider = [&](std::size_t cand) {
      std::size_t len = common_length(here, &in[cand], limit);
      if (len > best) {
        best = len;
        best_distance = pos - cand;
        matches.push_back({static_cast<std::uint16_t>(len), static_cast<std::uint16_t>(best_distance)});
      }
    };

    if (limit >= min_length) {
      // The nearest copy of the first two bytes, exact.
      std::uint32_t cand = chains.pair_head[pair_key(here)];
      if (min_length == 2 && cand != kNoPos && pos - cand <= opt.window) consider(cand);
      // Longer matches along the chain of the three-byte hash.
      if (limit >= 3 && best < limit && best < opt.nice_length) {
        cand = chains.head[hash3(here)];
        unsigned steps = opt.max_chain;
        while (cand != kNoPos && pos - cand <= opt.window && steps-- > 0) {
          // A candidate can only do better if it also matches the byte just
          // past the best length so far.
          if (in[cand + best] == here[best] && in[cand] == here[0]) {
            consider(cand);
            if (best >= limit || best >= opt.nice_length) break;
          }
          cand = chains.prev[cand & chains.mask];
        }
      }
    }
    chains.insert(in, pos);

    if (best >= opt.nice_length && best_distance != 0 && best_distance <= opt.tail_window) {
      // Skip the search inside the long match: each covered position gets
      // the rest of it.
      std::size_t stop = std::min(pos + best, end);
      for (std::size_t p = pos + 1; p < stop; ++p) {
        offsets[p] = static_cast<std::uint32_t>(matches.size());
        std::size_t rest = pos + best - p;
        if (rest >= min_length) {
          matches.push_back({static_cast<std::uint16_t>(rest), static_cast<std::uint16_t>(best_distance)});
          tail[p] = 1;
        }
        chains.insert(in, p);
      }
      pos = stop;
    } else {
      ++pos;
    }
  }
}

}  // namespace

MatchTable find_matches(std::span<const std::uint8_t> in, const MatchFinderOptions& opt, unsigned threads) {
  MatchTable table;
  const std::size_t n = in.size();
  table.offsets_.assign(n + 1, 0);
  table.tail_.assign(n, 0);
  const std::size_t segments = (n + kMatchSegment - 1) / kMatchSegment;
  std::vector<std::vector<Match>> found(segments);
  run_parallel(segments, threads, [&](std::size_t s) {
    std::size_t begin = s * kMatchSegment, end = std::min(n, begin + kMatchSegment);
    found[s].reserve((end - begin) / 2 + 16);
    search_segment(in, begin, end, opt, table.offsets_.data(), table.tail_.data(), found[s]);
  });
  std::size_t total = 0;
  for (const auto& f : found) total += f.size();
  table.matches_.reserve(total);
  for (std::size_t s = 0; s < segments; ++s) {
    std::uint32_t base = static_cast<std::uint32_t>(table.matches_.size());
    std::size_t begin = s * kMatchSegment, end = std::min(n, begin + kMatchSegment);
    for (std::size_t p = begin; p < end; ++p) table.offsets_[p] += base;
    table.matches_.insert(table.matches_.end(), found[s].begin(), found[s].end());
    std::vector<Match>().swap(found[s]);
  }
  table.offsets_[n] = static_cast<std::uint32_t>(table.matches_.size());
  return table;
}

}  // namespace ziplib
