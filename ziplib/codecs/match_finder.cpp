#include "ziplib/codecs/match_finder.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <type_traits>

#include "ziplib/common/check.h"
#include "ziplib/common/parallel.h"

namespace ziplib {

namespace {

// A load of several bytes then holds the first in its lowest bits: the XOR
// of two loads finds the first byte that differs, and a mask keeps the first
// few bytes.
constexpr bool kLittleEndian = std::endian::native == std::endian::little;

// Length of the common prefix of a and b, at most limit bytes.
inline std::size_t match_length(const std::uint8_t* a, const std::uint8_t* b, std::size_t limit) {
  std::size_t n = 0;
  // Eight bytes at a time: the first differing byte is the lowest set byte
  // of the XOR on a little-endian load.
  while (n + 8 <= limit) {
    std::uint64_t x, y;
    std::memcpy(&x, a + n, 8);
    std::memcpy(&y, b + n, 8);
    if (std::uint64_t diff = x ^ y) {
      if constexpr (kLittleEndian) return n + static_cast<std::size_t>(__builtin_ctzll(diff) / 8);
      break;
    }
    n += 8;
  }
  while (n < limit && a[n] == b[n]) ++n;
  return n;
}

// The common prefix of a and b (at most limit bytes) and, when it is shorter
// than limit, whether a's next byte sorts below b's. The tree walk's branch
// on that goes either way, and a wrong guess costs less the sooner it is
// found out: so the order comes from the two eight-byte words that differ
// (byte-swapped, they compare as strings), not from reloading the bytes at
// the length that has yet to be worked out.
struct Prefix {
  std::size_t length;
  // a's bytes from the first difference on sort below b's when a_key <
  // b_key: kept as numbers, not as a bool, so that the branch on it is a
  // compare and a jump.
  std::uint64_t a_key, b_key;
  bool below() const { return a_key < b_key; }
};

inline Prefix compare_prefix(const std::uint8_t* a, const std::uint8_t* b, std::size_t limit) {
  std::size_t n = 0;
  if constexpr (kLittleEndian) {
    while (n + 8 <= limit) {
      std::uint64_t x, y;
      std::memcpy(&x, a + n, 8);
      std::memcpy(&y, b + n, 8);
      if (x != y)
        return {n + static_cast<std::size_t>(__builtin_ctzll(x ^ y) / 8), __builtin_bswap64(x),
                __builtin_bswap64(y)};
      n += 8;
    }
  }
  while (n < limit && a[n] == b[n]) ++n;
  if (n == limit) return {n, 0, 0};
  return {n, a[n], b[n]};
}

// The largest hash tables; small inputs get smaller ones (see Trees::reset).
// 16K tree heads are plenty for the 8K positions a window holds, and clearing
// and touching more cost small inputs more than the rare extra collision.
constexpr unsigned kHash3Bits = 15;
constexpr unsigned kHash4Bits = 14;
constexpr std::uint32_t kNoPos = UINT32_MAX;
constexpr std::size_t kSmallPairsInput = std::size_t{1} << 15;  // see nearest_pairs()

// The top `bits` bits of a multiplicative hash of v.
inline std::uint32_t hash_of(std::uint32_t v, unsigned bits) {
  return (v * 2654435761u) >> (32 - bits);
}

inline std::uint32_t three_bytes(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16;
}

inline std::uint32_t four_bytes(const std::uint8_t* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

inline std::uint32_t hash3(const std::uint8_t* p, unsigned bits) {
  return hash_of(three_bytes(p), bits);
}

inline std::uint32_t hash4(const std::uint8_t* p, unsigned bits) {
  return hash_of(four_bytes(p), bits);
}

inline std::uint32_t pair_key(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8;
}

// The search state. Positions with the same four-byte hash form a binary
// search tree ordered by the strings that start there (compared over at most
// `order` bytes), newest at the root: every node's subtrees hold only older
// positions, so walking down from the root meets ever farther copies, and
// the path passes the nearest copy of every prefix length of four bytes or
// more. Each search also inserts the current position as the new root,
// splitting the old tree into its smaller and larger halves on the way down.
// Nodes live in a ring indexed by position; a child older than the window
// ends the walk. Shorter copies come from two direct lookups: the newest
// position of every two-byte pair, and a chain of the positions with the
// same three-byte hash, newest first (whose first entry is nearly always a
// real copy of the three bytes). Keying the trees on four bytes keeps them
// small: most walks are a step or two.
struct Trees {
  std::vector<std::uint32_t> pair_head;  // only for searches with pairs
  std::vector<std::uint32_t> head3;
  std::vector<std::uint32_t> next3;  // one per ring slot: the older position of its chain
  std::vector<std::uint32_t> head;
  std::vector<std::uint32_t> child;  // two per ring slot: smaller, larger
  std::size_t mask = 0;
  unsigned bits3 = kHash3Bits, bits4 = kHash4Bits;

  // Empties the trees for a new segment of an n-byte input, keeping the
  // memory. The tables and the ring are sized for the input: a small one
  // needs few entries, and clearing the largest tables would cost it more
  // than its search. The chain links need no clearing: every walk starts at
  // a head, and a position's link is written when it joins the chain.
  void reset(unsigned window, bool pairs, std::size_t n) {
    const auto size_bits = static_cast<unsigned>(std::bit_width(n));
    bits3 = std::clamp(size_bits, 8u, kHash3Bits);
    bits4 = std::clamp(size_bits + 1, 8u, kHash4Bits);
    std::size_t ring = 1;
    while (ring <= std::min<std::size_t>(window, n)) ring <<= 1;
    child.assign(2 * ring, kNoPos);
    next3.resize(ring);
    mask = ring - 1;
    if (pairs) pair_head.assign(std::size_t{1} << 16, kNoPos);
    head3.assign(std::size_t{1} << bits3, kNoPos);
    head.assign(std::size_t{1} << bits4, kNoPos);
  }

  // Adds position p, with n bytes in the input, to the three-byte chain and
  // (with pairs set) the pair table. h3: the hash of its three bytes, when
  // there are three (p + 3 <= n, which kInner says is known).
  template <bool kInner = false>
  void add_short(const std::uint8_t* in, std::size_t p, std::size_t n, bool pairs,
                 std::uint32_t h3) {
    const auto here = static_cast<std::uint32_t>(p);
    if (kInner || p + 3 <= n) {
      next3[p & mask] = head3[h3];
      head3[h3] = here;
    }
    if (pairs && (kInner || p + 2 <= n)) pair_head[pair_key(in + p)] = here;
  }

  // Walks the tree of pos's hash and makes pos its root. With kFind,
  // appends every copy longer than best (nearest first) and raises best,
  // and best_distance with it. order: how many bytes the tree compares (the
  // same for every insertion). Always inlined: as a call it cost a tenth of
  // the search.
  template <bool kFind>
  [[gnu::always_inline]] void insert(std::span<const std::uint8_t> in, std::size_t pos,
                                     std::uint32_t h, std::size_t order, std::size_t window,
                                     unsigned depth, std::size_t& best, std::size_t& best_distance,
                                     Match*& found) {
    const std::uint8_t* here = &in[pos];
    std::uint32_t cand = head[h];
    head[h] = static_cast<std::uint32_t>(pos);
    std::uint32_t* smaller = &child[2 * (pos & mask)];     // where the next smaller node goes
    std::uint32_t* larger = &child[2 * (pos & mask) + 1];  // where the next larger node goes
    std::size_t smaller_len = 0, larger_len = 0;           // prefix shared with each side
    // kNoPos needs no test of its own: inputs are far shorter than 4 GiB, so
    // pos - kNoPos wraps round to far more than any window.
    while (pos - cand <= window && depth-- > 0) {
      std::uint32_t* pair = &child[2 * (cand & mask)];
      const std::size_t known = std::min(smaller_len, larger_len);
      const Prefix prefix = compare_prefix(&in[cand] + known, here + known, order - known);
      const std::size_t len = known + prefix.length;
      if (kFind) {
        // Without a branch, which would often go the unexpected way: the
        // entry is written in any case and kept when it is longer.
        const bool longer = len > best;
        *found = {static_cast<std::uint16_t>(len), static_cast<std::uint16_t>(pos - cand)};
        found += longer;
        best_distance = longer ? pos - cand : best_distance;
        best = longer ? len : best;
      }
      if (len >= order) {
        // Equal as far as the tree looks: pos takes cand's place.
        *smaller = pair[0];
        *larger = pair[1];
        return;
      }
      if (prefix.below()) {
        // cand sorts below pos: it joins the smaller half, and the walk goes
        // on among its larger descendants.
        *smaller = cand;
        smaller = &pair[1];
        smaller_len = len;
        cand = pair[1];
      } else {
        *larger = cand;
        larger = &pair[0];
        larger_len = len;
        cand = pair[0];
      }
    }
    *smaller = kNoPos;
    *larger = kNoPos;
  }
};

// Where the entries of one segment's positions start (see MatchTable): each
// group of 32 slots gets the index of its first entry, each slot its
// distance from that.
struct SlotWriter {
  std::uint16_t* first;
  std::uint32_t* bases;
  unsigned group_bits;
  std::uint16_t tail_bit;
  void mark(std::size_t i, std::size_t index) const {
    if ((i & ((std::size_t{1} << group_bits) - 1)) == 0)
      bases[i >> group_bits] = static_cast<std::uint32_t>(index);
    first[i] = static_cast<std::uint16_t>(index - bases[i >> group_bits]);
  }
  void tail(std::size_t i) const { first[i] = static_cast<std::uint16_t>(first[i] | tail_bit); }
};

// A thread's trees, reused from segment to segment (fresh large
// allocations would cost page faults on every segment), and where they stand.
struct SearchState {
  Trees trees;
  std::uint64_t call = 0;      // the find_matches call they belong to
  std::size_t next_begin = 0;  // the segment that would follow on
};

// One segment's search, in the steps of a binary-tree match finder: each
// position gets its matches (get_matches: the nearest two- and three-byte
// copies, then the walk of its tree), and is inserted as it goes; the
// positions inside a long match are only inserted (skip_byte). The state is
// the search's own: the trees, the position, where the entries go.
//
// kPairs: min_length is 2, and the pair table is kept and searched. kInner
// (on the steps of one position): pos lies at least `reach` bytes before
// the input's end, so that every test of the bytes left is known to pass,
// and is left out of the code of nearly every position. The steps are
// always inlined: they were one loop body, and as calls they would cost
// the search its registers.
template <bool kPairs>
class SegmentSearch {
 public:
  SegmentSearch(std::span<const std::uint8_t> in, std::size_t begin, std::size_t end,
                const MatchFinderOptions& opt, Trees& trees, SlotWriter slots, MatchList& list)
      : in_(in),
        n_(in.size()),
        begin_(begin),
        end_(end),
        opt_(opt),
        trees_(trees),
        slots_(slots),
        list_(list),
        min_length_(std::max(opt.min_length, 2u)),
        // The trees order strings over `order` bytes; the last positions of
        // the input, with fewer bytes left, are searched without being
        // inserted.
        order_(std::max<std::size_t>(std::min(opt.nice_length, opt.max_length), 4)),
        tree_end_(n_ >= order_ ? n_ - order_ + 1 : 0),
        // One search appends at most one entry per length it reaches and two
        // short ones, and the tree walk writes one more that it may not keep.
        per_position_(std::max<std::size_t>(opt.max_length, 4) + 3),
        out_(list.data.get() + list.size),
        pos_(begin) {}

  // Inserts the positions [from, to) without searching them: the window
  // before a segment whose trees start empty.
  void prime(std::size_t from, std::size_t to) {
    for (std::size_t p = from; p < to; ++p) skip_byte(p);
  }

  // Searches every position of the segment and marks the end of its entries.
  void run() {
    const std::size_t reach = std::max<std::size_t>({opt_.max_length, order_, 5});
    const std::size_t inner_end = std::min(end_, n_ >= reach ? n_ - reach + 1 : 0);
    while (pos_ < inner_end) advance<true>();
    while (pos_ < end_) advance<false>();
    slots_.mark(end_ - begin_, index());
    list_.size = index();
  }

 private:
  std::size_t index() const { return static_cast<std::size_t>(out_ - list_.data.get()); }

  // Entries are written through out_, with room made once per position for
  // the most that one position writes (per_position_).
  [[gnu::always_inline]] void make_room() {
    if (list_.capacity - index() >= per_position_) return;
    list_.size = index();
    list_.grow(per_position_);
    out_ = list_.data.get() + list_.size;
  }

  [[gnu::always_inline]] void emit(std::size_t length, std::size_t distance) {
    TOOLS_CHECK(distance >= 1 && distance <= opt_.window);
    *out_++ = {static_cast<std::uint16_t>(length), static_cast<std::uint16_t>(distance)};
  }

  // Adds position p to the short tables and its tree, finding nothing.
  [[gnu::always_inline]] void skip_byte(std::size_t p) {
    trees_.add_short(in_.data(), p, n_, kPairs, p + 3 <= n_ ? hash3(&in_[p], trees_.bits3) : 0);
    std::size_t unused = 0, unused_distance = 0;
    Match* none = nullptr;
    if (p < tree_end_)
      trees_.insert<false>(in_, p, hash4(&in_[p], trees_.bits4), order_, opt_.window,
                           opt_.max_chain, unused, unused_distance, none);
  }

  // The hashes of pos, of three and four bytes where it has them (worked
  // out by the position before when it could), and those of the next
  // position, whose table entries are asked for now: the tables are too
  // large for the first-level cache (5% faster).
  template <bool kInner>
  [[gnu::always_inline]] void hash_ahead(std::uint32_t& h3, std::uint32_t& h4) {
    h3 = next_h3_;
    h4 = next_h4_;
    if (hashed_ != pos_) {
      h3 = kInner || pos_ + 3 <= n_ ? hash3(&in_[pos_], trees_.bits3) : 0;
      h4 = kInner || pos_ + 4 <= n_ ? hash4(&in_[pos_], trees_.bits4) : 0;
    }
    if (kInner || pos_ + 5 <= n_) {
      // Both hashes from one load: on a little-endian machine its low
      // three bytes are the three bytes.
      const std::uint32_t v = four_bytes(&in_[pos_ + 1]);
      next_h3_ = hash_of(kLittleEndian ? v & 0xFFFFFF : three_bytes(&in_[pos_ + 1]), trees_.bits3);
      next_h4_ = hash_of(v, trees_.bits4);
      hashed_ = pos_ + 1;
      __builtin_prefetch(&trees_.head[next_h4_]);
      __builtin_prefetch(&trees_.head3[next_h3_]);
      if (kPairs) __builtin_prefetch(&trees_.pair_head[pair_key(&in_[pos_ + 1])]);
    }
  }

  // The nearest copy of the first two bytes, exact.
  [[gnu::always_inline]] void get_pair_match(std::size_t limit, std::size_t& best,
                                             std::size_t& best_distance) {
    const std::uint8_t* here = &in_[pos_];
    const std::uint32_t cand = kPairs ? trees_.pair_head[pair_key(here)] : kNoPos;
    if (cand != kNoPos && pos_ - cand <= opt_.window) {
      const std::size_t len = match_length(here, &in_[cand], limit);
      best = len;
      best_distance = pos_ - cand;
      emit(len, best_distance);
    }
  }

  // The nearest copy of three bytes (limit >= 3), from the chain of h3.
  // kNoPos is out of the window, as in the trees' walk. Each candidate's
  // three bytes are compared at once, which settles the branch on it sooner
  // than measuring the copy would; a candidate has four bytes to load (it
  // lies before pos, and pos has three), and so has pos itself where it is
  // an inner one.
  template <bool kInner>
  [[gnu::always_inline]] void get_three_byte_match(std::uint32_t h3, std::size_t limit,
                                                   std::size_t& best, std::size_t& best_distance) {
    const std::uint8_t* here = &in_[pos_];
    const std::uint32_t three =
        kLittleEndian && kInner ? four_bytes(here) & 0xFFFFFF : three_bytes(here);
    std::uint32_t cand = trees_.head3[h3];
    for (unsigned steps = opt_.max_chain; pos_ - cand <= opt_.window && steps-- > 0;
         cand = trees_.next3[cand & trees_.mask]) {
      const std::uint8_t* there = &in_[cand];
      if ((kLittleEndian ? four_bytes(there) & 0xFFFFFF : three_bytes(there)) == three) {
        const std::size_t len = 3 + match_length(here + 3, there + 3, limit - 3);
        best = len;
        best_distance = pos_ - cand;
        emit(len, best_distance);
        return;
      }
    }
  }

  // The walk of pos's tree, which makes pos its root: every copy longer
  // than best, nearest first. best and best_distance are raised in place,
  // without a branch here on whether the walk found anything, which went
  // either way. A copy as long as the trees look may go on: the last one is
  // extended.
  [[gnu::always_inline]] void get_tree_matches(std::uint32_t h4, std::size_t limit,
                                               std::size_t& best, std::size_t& best_distance) {
    const std::uint8_t* here = &in_[pos_];
    const Match* first = out_;
    trees_.insert<true>(in_, pos_, h4, order_, opt_.window, opt_.max_chain, best, best_distance,
                        out_);
    if (best >= order_ && out_ > first) {
      best += match_length(here + best, here + best - best_distance, limit - best);
      out_[-1].length = static_cast<std::uint16_t>(best);
    }
  }

  // Near the end (limit >= 4): the positions since tree_end are not in the
  // trees; they are tried (nearest first), then the tree is walked without
  // inserting pos, every length measured afresh.
  [[gnu::always_inline]] void get_matches_near_end(std::size_t limit, std::size_t& best,
                                                   std::size_t& best_distance) {
    const std::uint8_t* here = &in_[pos_];
    for (std::size_t c = pos_; c-- > tree_end_ && pos_ - c <= opt_.window;) {
      const std::size_t len = match_length(here, &in_[c], limit);
      if (len > best) {
        best = len;
        best_distance = pos_ - c;
        emit(len, best_distance);
      }
    }
    std::uint32_t cand = trees_.head[hash4(here, trees_.bits4)];
    unsigned steps = opt_.max_chain;
    while (cand != kNoPos && pos_ - cand <= opt_.window && steps-- > 0) {
      const std::size_t len = match_length(here, &in_[cand], limit);
      if (len > best) {
        best = len;
        best_distance = pos_ - cand;
        emit(len, best_distance);
      }
      const std::uint32_t* pair = &trees_.child[2 * (cand & trees_.mask)];
      cand = len < limit && in_[cand + len] < here[len] ? pair[1] : pair[0];
    }
  }

  // Lists the matches of pos, shortest and nearest first, and inserts pos.
  // best: the longest (min_length - 1 for none), at best_distance.
  template <bool kInner>
  [[gnu::always_inline]] void get_matches(std::size_t& best, std::size_t& best_distance) {
    std::uint32_t h3, h4;
    hash_ahead<kInner>(h3, h4);
    const std::size_t limit =
        kInner ? opt_.max_length : std::min<std::size_t>(opt_.max_length, n_ - pos_);
    best = min_length_ - 1;
    best_distance = 0;
    if (limit >= min_length_) {
      get_pair_match(limit, best, best_distance);
      // Unless the two-byte copy is one of three bytes already.
      if (limit >= 3 && best < 3) get_three_byte_match<kInner>(h3, limit, best, best_distance);
      trees_.add_short<kInner>(in_.data(), pos_, n_, kPairs, h3);
      if (kInner || pos_ < tree_end_)
        get_tree_matches(h4, limit, best, best_distance);
      else if (!kInner && limit >= 4)
        get_matches_near_end(limit, best, best_distance);
    } else {
      trees_.add_short<kInner>(in_.data(), pos_, n_, kPairs, h3);
    }
  }

  // Searches pos and moves it on: past a long match whose positions are
  // then only inserted, each given the rest of the match, or one byte.
  template <bool kInner>
  [[gnu::always_inline]] void advance() {
    make_room();
    slots_.mark(pos_ - begin_, index());
    const Match* const room_end = out_ + per_position_;
    std::size_t best, best_distance;
    get_matches<kInner>(best, best_distance);
    TOOLS_CHECK(out_ <= room_end);
    if (best >= opt_.nice_length && best_distance != 0 && best_distance <= opt_.tail_window) {
      const std::size_t stop = std::min(pos_ + best, end_);
      for (std::size_t p = pos_ + 1; p < stop; ++p) {
        make_room();
        slots_.mark(p - begin_, index());
        const std::size_t rest = pos_ + best - p;
        if (rest >= min_length_) {
          emit(rest, best_distance);
          slots_.tail(p - begin_);
        }
        skip_byte(p);
      }
      pos_ = stop;
    } else {
      ++pos_;
    }
  }

  const std::span<const std::uint8_t> in_;
  const std::size_t n_;
  const std::size_t begin_, end_;
  const MatchFinderOptions& opt_;
  Trees& trees_;
  const SlotWriter slots_;
  MatchList& list_;
  const std::size_t min_length_;
  const std::size_t order_;
  const std::size_t tree_end_;  // positions with `order` bytes left
  const std::size_t per_position_;
  Match* out_;
  std::size_t pos_;
  // The hashes of the next position, worked out for its prefetch.
  std::uint32_t next_h3_ = 0, next_h4_ = 0;
  std::size_t hashed_ = SIZE_MAX;  // the position they belong to
};

// Searches positions [begin, end) of the find_matches call `call`.
// slots.mark(i, ...) records where the entries of position begin + i start
// in `list` (i = end - begin: where they end), slots.tail(i) that it lies
// inside a long match.
//
// A segment's trees are those that inserting the window before it into
// empty trees gives. A thread that has just searched the segment before
// has inserted those positions already, after older ones, and keeps its
// trees: the older nodes lie below the window's in every tree (each node
// is newer than its subtrees), so every walk meets the window's nodes
// first, in the same order and shape as in primed trees, and treats them
// the same (a walk that ends at the depth limit drops the same nodes of the
// window in both); after them it meets only older nodes, beyond the window
// of every position of the segment. So the table does not depend on which
// thread searched what, and one thread primes only the first segment.
//
// Aligned to a cache line: the search's loop, inlined here, ran 3% slower
// or faster with where the code before it happened to end.
template <bool kPairs>
[[gnu::aligned(64)]] void search_segment(std::span<const std::uint8_t> in, std::size_t begin,
                                         std::size_t end, const MatchFinderOptions& opt,
                                         std::uint64_t call, SlotWriter slots, MatchList& list) {
  thread_local SearchState state;
  const bool carried = opt.carry_trees && state.call == call && state.next_begin == begin;
  if (!carried) state.trees.reset(opt.window, kPairs, in.size());
  state.call = 0;  // until this segment is done
  SegmentSearch<kPairs> search(in, begin, end, opt, state.trees, slots, list);
  if (!carried) search.prime(begin > opt.window ? begin - opt.window : 0, begin);
  search.run();
  state.call = call;
  state.next_begin = end;
}

}  // namespace

std::vector<std::uint16_t> nearest_pairs(std::span<const std::uint8_t> in, unsigned window,
                                         unsigned threads) {
  const std::size_t n = in.size();
  std::vector<std::uint16_t> distance(n, 0);
  if (n < kSmallPairsInput) {
    // A table of 64K pairs would cost a small input more than its search:
    // chains of the positions with the same hashed pair instead, walked to
    // the first real copy.
    const unsigned bits = std::max<unsigned>(6, static_cast<unsigned>(std::bit_width(n)));
    std::vector<std::uint32_t> newest(std::size_t{1} << bits, kNoPos), older(n, kNoPos);
    for (std::size_t pos = 0; pos + 1 < n; ++pos) {
      const std::uint32_t key = pair_key(&in[pos]);
      std::uint32_t& head = newest[(key * 2654435761u) >> (32 - bits)];
      for (std::uint32_t cand = head; cand != kNoPos && pos - cand <= window; cand = older[cand])
        if (pair_key(&in[cand]) == key) {
          distance[pos] = static_cast<std::uint16_t>(pos - cand);
          break;
        }
      older[pos] = head;
      head = static_cast<std::uint32_t>(pos);
    }
    return distance;
  }
  // Each piece starts from the pairs of the window before it, which is all
  // that a nearest copy within the window can be.
  constexpr std::size_t kPiece = std::size_t{1} << 18;
  run_parallel((n + kPiece - 1) / kPiece, threads, [&](std::size_t k) {
    std::vector<std::uint32_t> newest(1u << 16, kNoPos);
    const std::size_t begin = k * kPiece, end = std::min(n - 1, begin + kPiece);
    for (std::size_t pos = begin > window ? begin - window : 0; pos < end; ++pos) {
      std::uint32_t& cand = newest[pair_key(&in[pos])];
      if (pos >= begin && cand != kNoPos && pos - cand <= window)
        distance[pos] = static_cast<std::uint16_t>(pos - cand);
      cand = static_cast<std::uint32_t>(pos);
    }
  });
  return distance;
}

void MatchList::grow(std::size_t more) {
  if (capacity - size >= more) return;
  const std::size_t wanted = std::max(size + more, 2 * capacity);
  // Not value-initialised: the pages are touched only as entries are written.
  auto bigger = std::make_unique_for_overwrite<Match[]>(wanted);
  if (size > 0) std::memcpy(bigger.get(), data.get(), size * sizeof(Match));
  data = std::move(bigger);
  capacity = wanted;
}

std::size_t common_length(const std::uint8_t* a, const std::uint8_t* b, std::size_t limit) {
  return match_length(a, b, limit);
}

MatchTable find_matches(std::span<const std::uint8_t> in, const MatchFinderOptions& opt,
                        unsigned threads) {
  MatchTable table;
  const std::size_t n = in.size();
  const std::size_t segment = match_segment_size(n);
  const std::size_t segments = (n + segment - 1) / segment;
  table.size_ = n;
  table.segment_shift_ = static_cast<unsigned>(std::countr_zero(segment));
  // A segment's slots: its positions and its end, from a group's start. An
  // empty input still gets one (empty) segment so that nothing is ever out
  // of range.
  const std::size_t group = std::size_t{1} << MatchTable::kGroupBits;
  const std::size_t stride = segment + group;
  const std::size_t slots =
      segments == 0 ? 1 : (segments - 1) * stride + (n - (segments - 1) * segment) + 1;
  table.first_.reset(new std::uint16_t[slots]);
  table.bases_.reset(new std::uint32_t[(slots + group - 1) / group]);
  table.matches_.resize(std::max<std::size_t>(segments, 1));
  if (segments == 0) table.first_[0] = 0, table.bases_[0] = 0;
  static std::atomic<std::uint64_t> calls{0};
  const std::uint64_t call = ++calls;
  // A group's entries must stay within 15 bits of its start.
  MatchFinderOptions limited = opt;
  limited.max_length = std::min(opt.max_length, kMaxListedLength);
  run_parallel(segments, threads, [&](std::size_t s) {
    std::size_t begin = s * segment, end = std::min(n, begin + segment);
    // A local list, moved into place at the end: neighbouring elements of
    // matches_ share cache lines, and growing them in place from several
    // threads would thrash. Text lists about two entries per position.
    MatchList local;
    local.grow(2 * (end - begin) + 16);
    const SlotWriter writer{&table.first_[s * stride], &table.bases_[s * stride / group],
                            MatchTable::kGroupBits, MatchTable::kTailBit};
    if (limited.min_length <= 2)
      search_segment<true>(in, begin, end, limited, call, writer, local);
    else
      search_segment<false>(in, begin, end, limited, call, writer, local);
    table.matches_[s] = std::move(local);
  });
  return table;
}

}  // namespace ziplib
