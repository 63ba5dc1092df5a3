// One Deflate block with dynamic prefix codes, from a parse made outside
// zopfli: the encoder's own for data that zopfli's optimal parse would
// spend its full effort on for nothing (long repeats). The codes are fitted to the block's symbols
// (at most 15 bits, the code-length code at most 7); the header's code lengths are run-length coded
// as RFC 1951 allows.
#pragma once

#include <cstdint>
#include <span>

#include "ziplib/codecs/bit_writer.h"

namespace ziplib {

// A literal (dist 0: litlen is the byte) or a match of litlen bytes (3 to
// 258) at distance dist (1 to 32768); pos: where its first byte is.
struct LzSymbol {
  std::uint16_t litlen, dist;
  std::uint32_t pos;
};

// Writes the block (BFINAL, BTYPE 10, the codes, the symbols, the end of
// block) at the writer's position.
void write_dynamic_block(std::span<const LzSymbol> symbols, bool final, BitWriter& out);

}  // namespace ziplib
