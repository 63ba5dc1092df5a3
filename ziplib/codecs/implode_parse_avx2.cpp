// The optimal parse's shortest path with AVX2 (see implode_parse.h); built
// with the instructions enabled per function, so that the rest of the
// library runs on any x86-64 processor.
#include "ziplib/codecs/implode_parse.h"

#if ZIPLIB_IMPLODE_AVX2

#include <immintrin.h>

namespace ziplib::implode_detail {

namespace {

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

}  // namespace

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
        // The last one to four, as four (see relax_plain, implode_parse.cpp).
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

template void relax_avx2<false, false>(std::span<const std::uint8_t>, const Copies&,
                                       const StepPrices<Variant{false, false}.max_length()>&,
                                       std::size_t, std::size_t, std::uint64_t*);
template void relax_avx2<false, true>(std::span<const std::uint8_t>, const Copies&,
                                      const StepPrices<Variant{false, true}.max_length()>&,
                                      std::size_t, std::size_t, std::uint64_t*);
template void relax_avx2<true, false>(std::span<const std::uint8_t>, const Copies&,
                                      const StepPrices<Variant{true, false}.max_length()>&,
                                      std::size_t, std::size_t, std::uint64_t*);
template void relax_avx2<true, true>(std::span<const std::uint8_t>, const Copies&,
                                     const StepPrices<Variant{true, true}.max_length()>&,
                                     std::size_t, std::size_t, std::uint64_t*);

}  // namespace ziplib::implode_detail

#endif
