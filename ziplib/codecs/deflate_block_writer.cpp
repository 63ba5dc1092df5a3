#include "ziplib/codecs/deflate_block_writer.h"

// Zopfli's code lengths (Katajainen's package-merge, length-limited) and
// the tables of length and distance symbols; symbols.h defines static
// functions this file uses only some of.
extern "C" {
#include <zopfli/katajainen.h>
#include <zopfli/tree.h>
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#include <zopfli/symbols.h>
#pragma GCC diagnostic pop
}

#include <array>
#include <cstddef>
#include <vector>

namespace ziplib {

namespace {

constexpr int kLitLenCodes = 286, kDistCodes = 30, kLengthCodes = 19;
constexpr int kEndOfBlock = 256;
// The order in which the header gives the code-length code's lengths.
constexpr std::array<int, kLengthCodes> kLengthOrder = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                        11, 4,  12, 3, 13, 2, 14, 1, 15};

// A prefix code: the lengths, and the codes bit-reversed for an LSB-first
// writer (Deflate sends a code's highest bit first).
struct Code {
  std::vector<unsigned> length, bits;
};

Code fit_code(const std::vector<std::size_t>& count, int max_bits) {
  Code code;
  code.length.assign(count.size(), 0);
  code.bits.assign(count.size(), 0);
  ZopfliLengthLimitedCodeLengths(count.data(), static_cast<int>(count.size()), max_bits,
                                 code.length.data());
  std::vector<unsigned> msb_first(count.size());
  ZopfliLengthsToSymbols(code.length.data(), count.size(), static_cast<unsigned>(max_bits),
                         msb_first.data());
  for (std::size_t i = 0; i < count.size(); ++i) {
    unsigned reversed = 0;
    for (unsigned b = 0; b < code.length[i]; ++b)
      reversed |= ((msb_first[i] >> b) & 1) << (code.length[i] - 1 - b);
    code.bits[i] = reversed;
  }
  return code;
}

// Every symbol but one of a code of one used symbol gets no length; a
// decoder wants a complete code (zlib takes no incomplete code-length code,
// and some decoders no distance code of one symbol), so a second symbol
// gets a length of 1 beside it.
void at_least_two(std::vector<std::size_t>& count) {
  int used = 0;
  for (std::size_t c : count) used += c != 0;
  for (std::size_t i = 0; used < 2 && i < count.size(); ++i)
    if (count[i] == 0) {
      count[i] = 1;
      ++used;
    }
}

// The code lengths as the header sends them: a length, or 16 (the one
// before, 3-6 times), 17 (3-10 zeros), 18 (11-138 zeros), with extra bits.
struct LengthSymbol {
  unsigned symbol, extra, extra_bits;
};

std::vector<LengthSymbol> run_length(const std::vector<unsigned>& lengths) {
  std::vector<LengthSymbol> out;
  for (std::size_t i = 0; i < lengths.size();) {
    const unsigned v = lengths[i];
    std::size_t run = 1;
    while (i + run < lengths.size() && lengths[i + run] == v) ++run;
    i += run;
    if (v == 0) {
      while (run >= 11) {
        std::size_t n = std::min<std::size_t>(run, 138);
        out.push_back({18, static_cast<unsigned>(n - 11), 7});
        run -= n;
      }
      if (run >= 3) {
        out.push_back({17, static_cast<unsigned>(run - 3), 3});
        run = 0;
      }
    } else {
      out.push_back({v, 0, 0});
      --run;
      while (run >= 3) {
        std::size_t n = std::min<std::size_t>(run, 6);
        out.push_back({16, static_cast<unsigned>(n - 3), 2});
        run -= n;
      }
    }
    for (; run > 0; --run) out.push_back({v, 0, 0});
  }
  return out;
}

}  // namespace

void write_dynamic_block(std::span<const LzSymbol> symbols, bool final, BitWriter& out) {
  std::vector<std::size_t> litlen_count(kLitLenCodes), dist_count(kDistCodes);
  for (const LzSymbol& s : symbols) {
    if (s.dist == 0) {
      ++litlen_count[s.litlen];
    } else {
      ++litlen_count[ZopfliGetLengthSymbol(s.litlen)];
      ++dist_count[ZopfliGetDistSymbol(s.dist)];
    }
  }
  litlen_count[kEndOfBlock] = 1;
  at_least_two(litlen_count);
  at_least_two(dist_count);
  const Code litlen = fit_code(litlen_count, 15), dist = fit_code(dist_count, 15);

  int hlit = kLitLenCodes, hdist = kDistCodes;
  while (hlit > 257 && litlen.length[hlit - 1] == 0) --hlit;
  while (hdist > 1 && dist.length[hdist - 1] == 0) --hdist;
  std::vector<unsigned> lengths(litlen.length.begin(), litlen.length.begin() + hlit);
  lengths.insert(lengths.end(), dist.length.begin(), dist.length.begin() + hdist);
  const std::vector<LengthSymbol> runs = run_length(lengths);
  std::vector<std::size_t> length_count(kLengthCodes);
  for (const LengthSymbol& r : runs) ++length_count[r.symbol];
  at_least_two(length_count);
  const Code length_code = fit_code(length_count, 7);
  int hclen = kLengthCodes;
  while (hclen > 4 && length_code.length[kLengthOrder[hclen - 1]] == 0) --hclen;

  out.put(final ? 1 : 0, 1);
  out.put(2, 2);  // BTYPE 10: dynamic codes
  out.put(static_cast<std::uint32_t>(hlit - 257), 5);
  out.put(static_cast<std::uint32_t>(hdist - 1), 5);
  out.put(static_cast<std::uint32_t>(hclen - 4), 4);
  for (int i = 0; i < hclen; ++i) out.put(length_code.length[kLengthOrder[i]], 3);
  for (const LengthSymbol& r : runs) {
    out.put(length_code.bits[r.symbol], length_code.length[r.symbol]);
    out.put(r.extra, r.extra_bits);
  }
  for (const LzSymbol& s : symbols) {
    if (s.dist == 0) {
      out.put(litlen.bits[s.litlen], litlen.length[s.litlen]);
      continue;
    }
    const int l = ZopfliGetLengthSymbol(s.litlen), d = ZopfliGetDistSymbol(s.dist);
    out.put(litlen.bits[l], litlen.length[l]);
    out.put(static_cast<std::uint32_t>(ZopfliGetLengthExtraBitsValue(s.litlen)),
            static_cast<unsigned>(ZopfliGetLengthExtraBits(s.litlen)));
    out.put(dist.bits[d], dist.length[d]);
    out.put(static_cast<std::uint32_t>(ZopfliGetDistExtraBitsValue(s.dist)),
            static_cast<unsigned>(ZopfliGetDistExtraBits(s.dist)));
  }
  out.put(litlen.bits[kEndOfBlock], litlen.length[kEndOfBlock]);
}

}  // namespace ziplib
