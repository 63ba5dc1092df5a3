// The encoder's side of the Shannon-Fano trees: code lengths limited to a
// longest code (package-merge), and the set of lengths cheapest to send.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "ziplib/codecs/shannon_fano.h"
#include "ziplib/common/check.h"

namespace ziplib::shannon_fano {

namespace {

// Every length is 1 to max_length, and together they fill the code space
// exactly (the sum of 2^-length is 1).
[[maybe_unused]] bool complete_code(std::span<const std::uint8_t> lengths, unsigned max_length) {
  std::uint64_t filled = 0;  // in units of 2^-max_length
  for (std::uint8_t length : lengths) {
    if (length < 1 || length > max_length) return false;
    filled += std::uint64_t{1} << (max_length - length);
  }
  return filled == std::uint64_t{1} << max_length;
}

}  // namespace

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
  TOOLS_CHECK(n >= 2 && max_length <= 32 && n <= std::uint64_t{1} << max_length);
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
  TOOLS_CHECK(complete_code(lengths, max_length));
  return lengths;
}

// The code lengths for one tree that make it cheapest to send, description
// included. The lengths of least total weight are not always the answer:
// when many symbols are rare or unused (small members), lengths that grow
// steadily with the symbol cost a few bits more per use but describe in far
// fewer bytes. So three sets are priced: the optimal one, one built from the
// counts made non-increasing (each raised to the largest count after it),
// and one where only the unused symbols are so raised.
std::vector<std::uint8_t> cheapest_lengths(std::span<const std::uint32_t> freq) {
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
    std::vector<std::uint8_t> lengths = limited_code_lengths(weights, kMaxBits);
    std::uint64_t bits = 8 * write_description(lengths).size();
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

}  // namespace ziplib::shannon_fano
