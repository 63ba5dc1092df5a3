#include "ziplib/codecs/match_finder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace ziplib {
namespace {

// Bytes from a small alphabet: many short and some long repeats.
std::vector<std::uint8_t> small_alphabet(std::size_t n, unsigned alphabet, std::uint32_t seed) {
  std::vector<std::uint8_t> v(n);
  for (auto& b : v) {
    seed = seed * 1103515245u + 12345u;
    b = static_cast<std::uint8_t>('a' + (seed >> 16) % alphabet);
  }
  return v;
}

// Every entry copies real bytes, stays inside the window and the input, and
// the list grows in length and distance.
// The same matches and tails at every position.
void expect_same_tables(const MatchTable& one, const MatchTable& many) {
  ASSERT_EQ(one.size(), many.size());
  for (std::size_t p = 0; p < one.size(); ++p) {
    auto a = one.at(p), b = many.at(p);
    ASSERT_EQ(a.size(), b.size()) << p;
    ASSERT_EQ(one.is_tail(p), many.is_tail(p)) << p;
    for (std::size_t i = 0; i < a.size(); ++i) {
      ASSERT_EQ(a[i].length, b[i].length) << p;
      ASSERT_EQ(a[i].distance, b[i].distance) << p;
    }
  }
}

void expect_valid(const std::vector<std::uint8_t>& in, const MatchTable& t,
                  const MatchFinderOptions& o) {
  ASSERT_EQ(t.size(), in.size());
  for (std::size_t pos = 0; pos < in.size(); ++pos) {
    unsigned last_len = 0, last_dist = 0;
    for (const Match& m : t.at(pos)) {
      ASSERT_GE(m.distance, 1u) << pos;
      ASSERT_LE(m.distance, o.window) << pos;
      ASSERT_LE(m.distance, pos) << "reaches before the start at " << pos;
      ASSERT_GE(m.length, o.min_length) << pos;
      ASSERT_LE(m.length, o.max_length) << pos;
      ASSERT_LE(pos + m.length, in.size()) << pos;
      ASSERT_TRUE(std::equal(in.begin() + pos, in.begin() + pos + m.length,
                             in.begin() + (pos - m.distance)))
          << "entry does not match at " << pos;
      ASSERT_GT(m.length, last_len) << pos;
      ASSERT_GT(m.distance, last_dist) << pos;
      last_len = m.length;
      last_dist = m.distance;
    }
  }
}

// With an unlimited chain the table is exactly the staircase of a brute-force
// search: for each new longest length, the nearest distance reaching it.
TEST(MatchFinder, UnlimitedSearchEqualsBruteForce) {
  struct Case {
    unsigned alphabet, window, max_length;
  } cases[] = {{2, 64, 20}, {3, 300, 40}, {4, 4096, 321}, {26, 8192, 321}};
  for (const Case& c : cases) {
    std::vector<std::uint8_t> in = small_alphabet(6000, c.alphabet, c.alphabet * 7 + c.window);
    MatchFinderOptions o;
    o.window = c.window;
    o.min_length = 2;
    o.max_length = c.max_length;
    o.nice_length = c.max_length;
    o.max_chain = 1u << 20;
    o.tail_window = 0;  // search every position
    MatchTable t = find_matches(in, o);
    expect_valid(in, t, o);
    for (std::size_t pos = 0; pos < in.size(); ++pos) {
      std::vector<Match> want;
      std::size_t best = 1;
      for (std::size_t d = 1; d <= std::min<std::size_t>(pos, c.window); ++d) {
        std::size_t limit = std::min<std::size_t>(c.max_length, in.size() - pos);
        std::size_t len = common_length(&in[pos], &in[pos - d], limit);
        if (len > best) {
          best = len;
          want.push_back({static_cast<std::uint16_t>(len), static_cast<std::uint16_t>(d)});
        }
      }
      auto got = t.at(pos);
      ASSERT_EQ(got.size(), want.size()) << "alphabet " << c.alphabet << " pos " << pos;
      for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(got[i].length, want[i].length) << pos;
        EXPECT_EQ(got[i].distance, want[i].distance) << pos;
      }
    }
  }
}

TEST(MatchFinder, LongRunIsSearchedOnceAndItsTailsCarryTheRest) {
  std::vector<std::uint8_t> in(5000, 'x');
  MatchFinderOptions o;
  o.window = 8192;
  o.max_length = 321;
  o.nice_length = 100;
  MatchTable t = find_matches(in, o);
  expect_valid(in, t, o);
  // Position 1 finds the 321-byte copy at distance 1; 2..321 are its tail.
  ASSERT_FALSE(t.is_tail(1));
  ASSERT_EQ(t.at(1).back().length, 321u);
  for (std::size_t p = 2; p < 321; ++p) {
    ASSERT_TRUE(t.is_tail(p)) << p;
    ASSERT_EQ(t.at(p).size(), 1u);
    EXPECT_EQ(t.at(p)[0].length, 322 - p);
    EXPECT_EQ(t.at(p)[0].distance, 1u);
  }
  EXPECT_FALSE(t.is_tail(322));
}

TEST(MatchFinder, FarLongMatchDoesNotSkipSoTheSmallWindowStaysSearched) {
  // A 6000-byte block repeated: the long copy is 6000 back, beyond 4K, so
  // every position is still searched and a 4K parse loses nothing.
  std::vector<std::uint8_t> block = small_alphabet(6000, 200, 99);
  std::vector<std::uint8_t> in = block;
  in.insert(in.end(), block.begin(), block.end());
  MatchFinderOptions o;
  o.window = 8192;
  o.max_length = 321;
  o.nice_length = 64;
  o.tail_window = 4096;
  MatchTable t = find_matches(in, o);
  expect_valid(in, t, o);
  for (std::size_t p = 6000; p < in.size(); ++p) ASSERT_FALSE(t.is_tail(p)) << p;
  EXPECT_EQ(t.at(6000).back().distance, 6000u);
}

TEST(MatchFinder, SameTableWhateverTheThreadCount) {
  // Several segments of the parallel search.
  std::vector<std::uint8_t> in = small_alphabet(2 * kMatchSegment + 1234, 12, 7);
  MatchFinderOptions o;
  MatchTable one = find_matches(in, o, 1);
  MatchTable many = find_matches(in, o, 8);
  expect_same_tables(one, many);
  expect_valid(in, one, o);
}

TEST(MatchFinder, SegmentSizeFollowsTheInputSizeOnly) {
  // Powers of two within bounds, never shrinking as the input grows, and
  // small inputs cut into several segments.
  std::size_t last = 0;
  for (std::size_t n = 0; n <= (std::size_t{8} << 20); n = n * 3 / 2 + 1000) {
    std::size_t s = match_segment_size(n);
    EXPECT_TRUE(std::has_single_bit(s)) << n;
    EXPECT_GE(s, kMinMatchSegment) << n;
    EXPECT_LE(s, kMatchSegment) << n;
    EXPECT_GE(s, last) << n;
    last = s;
  }
  EXPECT_EQ(match_segment_size(std::size_t{16} << 20), kMatchSegment);
  EXPECT_GE((200000 + match_segment_size(200000) - 1) / match_segment_size(200000), 6u);
}

TEST(MatchFinder, SameTableWhateverTheThreadCountInSmallSegments) {
  // Inputs cut into 32K segments (the smallest), a long run across a cut.
  for (std::size_t size : {std::size_t{50000}, std::size_t{200000}}) {
    std::vector<std::uint8_t> in = small_alphabet(size, 12, 9);
    std::fill(in.begin() + 15000, in.begin() + 18000, 'z');
    MatchFinderOptions o;
    MatchTable one = find_matches(in, o, 1);
    MatchTable many = find_matches(in, o, 7);
    expect_same_tables(one, many);
    expect_valid(in, one, o);
  }
}

TEST(MatchFinder, TreesCarriedIntoTheNextSegmentSearchAsPrimedOnes) {
  // One thread searching the segments in order keeps its trees; where the
  // depth limit dropped nodes of the window before a segment, it must prime
  // anew. Shallow searches of few letters drop nodes all the time, deep
  // ones of many letters rarely; runs and repeats cross the cuts.
  struct Case {
    unsigned alphabet, max_chain, window;
  } cases[] = {{2, 2, 8192},  {3, 4, 8192},   {4, 16, 4096},
               {12, 3, 8192}, {26, 16, 8192}, {200, 64, 8192}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "alphabet " << c.alphabet << " chain " << c.max_chain);
    std::vector<std::uint8_t> in = small_alphabet(150000, c.alphabet, c.alphabet + c.max_chain);
    std::fill(in.begin() + 31000, in.begin() + 34000, 'z');  // a run across the first cut
    std::copy(in.begin() + 60000, in.begin() + 66000, in.begin() + 95000);  // a repeat across
    MatchFinderOptions o;
    o.window = c.window;
    o.max_chain = c.max_chain;
    MatchTable carried = find_matches(in, o, 1);
    o.carry_trees = false;
    MatchTable primed = find_matches(in, o, 1);
    expect_same_tables(carried, primed);
    expect_valid(in, carried, o);
  }
}

TEST(MatchFinder, SameTableAfterOtherSearchesOnTheSameThread) {
  // Each thread keeps its search tables from one call to the next. A table
  // built on a thread that has just searched other data (different bytes,
  // window and depth) must equal one built on a fresh thread.
  // The other data holds pairs and triples that `in` first has within a
  // window of where the other data left them, as stale table entries would
  // be found there.
  std::vector<std::uint8_t> in = small_alphabet(70000, 5, 21);
  std::fill(in.begin() + 5000, in.begin() + 5010, 'x');
  std::fill(in.begin() + 30000, in.begin() + 31000, 'a');
  MatchFinderOptions o;
  o.max_chain = 16;
  auto same = [&](const MatchTable& a, const MatchTable& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t p = 0; p < a.size(); ++p) {
      auto x = a.at(p), y = b.at(p);
      if (x.size() != y.size() || a.is_tail(p) != b.is_tail(p)) return false;
      for (std::size_t i = 0; i < x.size(); ++i)
        if (x[i].length != y[i].length || x[i].distance != y[i].distance) return false;
    }
    return true;
  };
  MatchTable fresh;
  std::thread([&] { fresh = find_matches(in, o, 1); }).join();
  bool after_others = false, after_wider = false, again = false;
  std::thread([&] {
    MatchFinderOptions other = o;
    other.max_chain = 64;
    other.window = 4096;
    (void)find_matches(std::vector<std::uint8_t>(3000, 'x'), other, 1);
    after_wider = same(find_matches(in, o, 1), fresh);
    other.window = 8192;
    (void)find_matches(small_alphabet(90000, 5, 77), other, 1);
    after_others = same(find_matches(in, o, 1), fresh);
    again = same(find_matches(in, o, 1), fresh);
  }).join();
  EXPECT_TRUE(after_wider) << "after a search with a smaller window";
  EXPECT_TRUE(after_others) << "after a search of other data";
  EXPECT_TRUE(again) << "after a search of the same data";
  expect_valid(in, fresh, o);
}

TEST(MatchFinder, WithoutPairsTheTableIsTheRestAndNearestPairsTheNearestCopies) {
  // A table searched from three bytes on, with nearest_pairs() beside it,
  // holds what one searched from two bytes holds: the nearest pair copy
  // when it is only two bytes long, then the same entries. Small inputs
  // (below 32K) get smaller tables and their pairs another search.
  struct Case {
    unsigned alphabet, window, max_chain;
    std::size_t size;
  } cases[] = {{2, 64, 1u << 20, 70000}, {3, 300, 4, 70000},    {6, 4096, 16, 70000},
               {26, 8192, 16, 70000},    {200, 8192, 2, 70000}, {3, 300, 4, 5000},
               {26, 8192, 16, 20000},    {200, 8192, 16, 30000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "alphabet " << c.alphabet << " window " << c.window << " size " << c.size);
    std::vector<std::uint8_t> in = small_alphabet(c.size, c.alphabet, c.alphabet * 3 + c.window);
    MatchFinderOptions o;
    o.window = c.window;
    o.max_chain = c.max_chain;
    o.tail_window = 0;  // search every position
    MatchTable with_pairs = find_matches(in, o);
    o.min_length = 3;
    MatchTable rest = find_matches(in, o);
    expect_valid(in, rest, o);
    std::vector<std::uint16_t> pairs = nearest_pairs(in, c.window);
    ASSERT_EQ(pairs.size(), in.size());
    for (std::size_t pos = 0; pos < in.size(); ++pos) {
      std::size_t d = 1;
      while (d <= std::min<std::size_t>(pos, c.window) &&
             !(pos + 1 < in.size() && in[pos - d] == in[pos] && in[pos - d + 1] == in[pos + 1]))
        ++d;
      ASSERT_EQ(pairs[pos], d <= std::min<std::size_t>(pos, c.window) ? d : 0) << pos;
      std::vector<Match> want;
      if (pairs[pos] != 0 && (pos + 2 == in.size() || in[pos - d + 2] != in[pos + 2]))
        want.push_back({2, pairs[pos]});
      for (const Match& m : rest.at(pos)) want.push_back(m);
      auto got = with_pairs.at(pos);
      ASSERT_EQ(got.size(), want.size()) << pos;
      for (std::size_t i = 0; i < want.size(); ++i) {
        ASSERT_EQ(got[i].length, want[i].length) << pos;
        ASSERT_EQ(got[i].distance, want[i].distance) << pos;
      }
    }
  }
}

TEST(MatchFinder, NearestPairsAreTheSameAcrossPiecesAndThreads) {
  // Inputs of several pieces: letters far apart, so that the nearest copy
  // often lies in the piece before.
  for (unsigned alphabet : {60u, 250u}) {
    std::vector<std::uint8_t> in = small_alphabet(700000, alphabet, alphabet);
    for (auto& b : in) b = static_cast<std::uint8_t>(b - 'a');
    std::vector<std::uint16_t> one = nearest_pairs(in, 8192, 1);
    EXPECT_EQ(nearest_pairs(in, 8192, 5), one);
    for (std::size_t cut : {std::size_t{1} << 18, std::size_t{2} << 18})
      for (std::size_t pos = cut - 20000; pos < cut + 20000; ++pos) {
        std::size_t d = 1;
        while (d <= 8192 && !(in[pos - d] == in[pos] && in[pos - d + 1] == in[pos + 1])) ++d;
        ASSERT_EQ(one[pos], d <= 8192 ? d : 0) << pos;
      }
  }
}

TEST(MatchFinder, TinyInputs) {
  for (std::string s : {"", "a", "aa", "aaa", "abab"}) {
    std::vector<std::uint8_t> in(s.begin(), s.end());
    MatchFinderOptions o;
    MatchTable t = find_matches(in, o);
    expect_valid(in, t, o);
    EXPECT_EQ(nearest_pairs(in, o.window).size(), in.size());
  }
}

}  // namespace
}  // namespace ziplib
