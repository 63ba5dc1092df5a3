// Finds, for every position of an input, the earlier copies of the bytes that
// start there: the raw material of an LZ77 parse (Implode's sliding
// dictionary).
//
// The table keeps, per position, a short list of matches in increasing length
// and increasing distance: each entry is the nearest copy that reaches its
// length, so any length L between the previous entry's length + 1 and the
// entry's own length is available at that entry's distance. That is what an
// optimal parse needs: every length, each at the nearest (and usually
// cheapest) distance.
//
// Search: the nearest copy of each two-byte pair comes from a direct table,
// that of three bytes from a hash chain, longer matches from binary trees of
// the positions with the same four-byte hash, walked at most max_chain nodes
// deep. Once a match of nice_length or
// more is found, the positions it covers are not searched; they get only the
// rest of that match (marked "tail"), so a long run costs one search instead
// of one per byte. Only a long match within tail_window skips the search, so
// that the table also serves a parse that limits itself to that smaller
// window: its entries with distance <= the smaller window are then exactly
// what a search limited to it would find.
//
// The input is searched in segments, each with its own trees primed by the
// window before it, so segments can be searched on several threads (a
// thread that searches one segment after the other keeps its trees instead,
// which gives the same table). Their
// size, match_segment_size(), depends only on the input's size, so the table
// does not depend on the thread count: kMatchSegment bytes for large inputs,
// down to half of that for small ones, so that these split into enough
// segments to keep several threads busy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace ziplib {

struct Match {
  std::uint16_t length;    // bytes copied
  std::uint16_t distance;  // how far back the copy starts (1 = previous byte)
};

struct MatchFinderOptions {
  unsigned window = 8192;       // largest distance
  unsigned min_length = 2;      // shortest match worth listing (>= 2)
  unsigned max_length = 320;    // longest match to list (at most kMaxListedLength)
  unsigned nice_length = 128;   // a match this long stops the search at once
  unsigned max_chain = 64;      // tree nodes visited per position
  unsigned tail_window = 4096;  // farthest long match that skips the search
  // A thread that searches the segments of one call in order carries its
  // trees over from one to the next when that gives the same table as
  // priming them anew (see match_finder.cpp); false primes every segment,
  // for tests comparing the two.
  bool carry_trees = true;
};

// The longest match a table lists, whatever max_length asks for: where each
// position's entries start is kept in 15 bits from its group's start (see
// MatchTable), and a position lists at most one entry per length.
inline constexpr unsigned kMaxListedLength = 1000;
inline constexpr std::size_t kMatchSegment = std::size_t{1} << 16;
inline constexpr std::size_t kMinMatchSegment = kMatchSegment / 2;

// The segment size for an input of n bytes: a power of two between
// kMinMatchSegment and kMatchSegment, the smallest that cuts the input into at
// most kSegmentSplit pieces. A smaller segment costs its priming (up to a
// window of extra insertions) again, so small segments only pay off where
// there would otherwise be too few to share out.
inline constexpr std::size_t kSegmentSplit = 16;
inline constexpr std::size_t match_segment_size(std::size_t n) {
  std::size_t size = kMinMatchSegment;
  while (size < kMatchSegment && size * kSegmentSplit < n) size <<= 1;
  return size;
}

// One segment's entries: an array grown by hand, so that only the pages
// filled are ever touched (a std::vector zeroes all it grows into), and
// written through a plain pointer by the search.
struct MatchList {
  std::unique_ptr<Match[]> data;
  std::size_t size = 0;
  std::size_t capacity = 0;
  // Makes room for at least `more` entries beyond size.
  void grow(std::size_t more);
};

class MatchTable {
 public:
  // Matches at position pos, shortest and nearest first. Never reaches before
  // the start of the input nor past its end.
  std::span<const Match> at(std::size_t pos) const {
    const std::size_t segment = pos >> segment_shift_;
    const std::size_t slot = pos + (segment << kGroupBits);
    const Match* base = matches_[segment].data.get();
    return {base + start(slot), base + start(slot + 1)};
  }
  // True when pos lies inside a long match found earlier and was not
  // searched: its single entry is the rest of that match, and a parse should
  // use it whole rather than cut it short.
  bool is_tail(std::size_t pos) const {
    return (first_[pos + ((pos >> segment_shift_) << kGroupBits)] & kTailBit) != 0;
  }
  std::size_t size() const { return size_; }

 private:
  friend MatchTable find_matches(std::span<const std::uint8_t>, const MatchFinderOptions&,
                                 unsigned);
  // Each segment keeps its own list of matches, filled by the thread that
  // searched it (no copying them together afterwards). Where the entries of
  // each position start is kept in two bytes: the positions of a segment,
  // and one more slot for its end, are cut into groups of 32; bases_ holds
  // the index of each group's first entry, first_ each slot's distance from
  // it, with the top bit marking a tail. A segment's slots begin at slot
  // pos + segment * 32 of its first position, so that groups never span two
  // segments. Every page a small input touches costs about as much as
  // searching a few hundred of its bytes: four bytes per position cost twice
  // the pages. The arrays are left uninitialised, so that their pages are
  // first touched, in parallel, by the searches that fill them.
  static constexpr unsigned kGroupBits = 5;
  static constexpr std::uint16_t kTailBit = 0x8000;
  static constexpr std::uint16_t kIndexMask = kTailBit - 1;
  std::size_t start(std::size_t slot) const {
    return bases_[slot >> kGroupBits] + (first_[slot] & kIndexMask);
  }
  std::size_t size_ = 0;
  unsigned segment_shift_ = 0;
  std::unique_ptr<std::uint16_t[]> first_;
  std::unique_ptr<std::uint32_t[]> bases_;
  std::vector<MatchList> matches_;
};

// Builds the table for the whole input, on up to `threads` threads. Memory:
// about 2 bytes per input byte plus 4 per listed match (and the trees).
// Positions are kept in 32 bits: the input must be shorter than 4 GiB less
// 64K.
MatchTable find_matches(std::span<const std::uint8_t> input, const MatchFinderOptions& options,
                        unsigned threads = 1);

// The distance of the nearest copy of the two bytes at each position, at
// most `window` (<= 65535) back (0: none; also at the last position). A table searched
// with min_length 3 leaves the two-byte copies out, and finds the others
// faster: a parse that codes two-byte copies takes them from here. Runs in
// pieces on up to `threads` threads; the result is exact either way.
std::vector<std::uint16_t> nearest_pairs(std::span<const std::uint8_t> input, unsigned window,
                                         unsigned threads = 1);

// Length of the common prefix of a and b, at most limit bytes.
std::size_t common_length(const std::uint8_t* a, const std::uint8_t* b, std::size_t limit);

}  // namespace ziplib
