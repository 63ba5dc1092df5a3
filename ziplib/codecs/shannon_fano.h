// Shannon-Fano trees of the Implode method (ZIP method 6).
//
// An imploded member starts with two or three trees: literals (256 symbols,
// only in the three-tree variant), match lengths (64) and distance high bits
// (64). A tree is given by one code length per symbol, 1 to 16 bits, stored as
// a compact description:
//
//   byte 0       number of description bytes that follow, minus 1
//   each byte    high nibble: how many consecutive symbols (minus 1, so 1-16)
//                low nibble:  their code length (minus 1, so 1-16)
//
// The runs cover the symbols in order, 0 first, and must cover exactly all of
// them. In an imploded stream these bytes are read from the bit stream, which
// is byte-aligned at that point, so they are plain bytes.
//
// Code assignment (how PKWARE's decoders turn lengths into codes):
//
//   1. Order the symbols by length, shortest first; symbols of equal length
//      keep their order (a stable sort by length, then by symbol).
//   2. Walk that order backwards, from the last (longest, highest symbol)
//      entry to the first. With a 16-bit accumulator that starts at 0, each
//      entry gets the accumulator's current value as its left-aligned code,
//      then the accumulator grows by 1 << (16 - length). So the longest codes
//      get the smallest values, all zero bits first.
//   3. A symbol's code is the top `length` bits of its 16-bit value.
//
// This is the complement of the canonical (Deflate-style) code for the same
// lengths whenever the lengths fill the code space exactly.
//
// Bit order: a code goes into the LSB-first bit stream most significant bit
// first, that is, the first bit of the code read from the stream is the top
// bit of the code. assign_codes() hands out codes already bit-reversed, so an
// encoder writes symbol s with BitWriter::put(codes[s], lengths[s]).
//
// A set of lengths is accepted when no two of the resulting codes are prefixes
// of each other: the lengths must not over-subscribe the code space (the sum
// of 2^-length at most 1), and each code must start on a multiple of its own
// size, which step 2 only guarantees when the longer codes before it fill
// whole blocks. Sets that leave part of the code space unused are accepted;
// a decoder reports those unused bit patterns as corrupt data. Every tree that
// PKZIP writes fills the code space exactly.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "ziplib/codecs/bit_reader.h"

namespace ziplib::shannon_fano {

inline constexpr unsigned kMaxBits = 16;  // longest code length
inline constexpr std::size_t kMaxSymbols = 256;

// Reads a tree description for lengths.size() symbols (at most kMaxSymbols)
// from br and stores one code length (1-16) per symbol. Returns false when the
// runs do not cover exactly all symbols. Reading past the end of the input is
// left for the caller to detect with br.overrun().
bool read_description(BitReader& br, std::span<std::uint8_t> lengths);

// Same, from bytes in memory; `used` receives how many bytes the description
// took. Returns false when the runs do not cover exactly all symbols or the
// bytes end early.
bool parse_description(std::span<const std::uint8_t> bytes, std::span<std::uint8_t> lengths,
                       std::size_t& used);

// The description of lengths (each 1-16, 1 to kMaxSymbols of them), count
// byte first: runs of equal lengths, at most 16 symbols per byte.
std::vector<std::uint8_t> write_description(std::span<const std::uint8_t> lengths);

// Assigns the codes of lengths by the rule above, bit-reversed for the
// LSB-first stream (see the top of this file): codes[s] holds the bits to
// write for symbol s. codes.size() must equal lengths.size(). Returns false,
// leaving codes unspecified, when a length is outside 1-16, there are more
// than kMaxSymbols, or the set is not prefix-free.
bool assign_codes(std::span<const std::uint8_t> lengths, std::span<std::uint16_t> codes);

// The encoder's side (shannon_fano_lengths.cpp).
//
// Prefix code lengths for the given symbol frequencies, each between 1 and
// max_length, forming a complete code (Kraft sum exactly 1) with the least
// total frequency-weighted length: package-merge. Every symbol gets a code,
// unused ones the longest; of equally frequent symbols the higher one gets
// the longer code. Needs 2 <= freq.size() <= 2^max_length and max_length <= 32.
std::vector<std::uint8_t> limited_code_lengths(std::span<const std::uint32_t> freq,
                                               unsigned max_length);

// The code lengths (at most kMaxBits) that make a tree for these frequencies
// cheapest to send, its description included (see cheapest_lengths() in
// shannon_fano_lengths.cpp for the sets it weighs). Needs 2 <= freq.size()
// <= kMaxSymbols.
std::vector<std::uint8_t> cheapest_lengths(std::span<const std::uint32_t> freq);

// Table-driven decoder: one lookup of up to kRootBits bits, and a second one
// in a small sub-table for the rare longer codes.
class Decoder {
 public:
  // Builds the tables for lengths. Returns false for a set assign_codes()
  // rejects; the decoder is then unusable until the next successful build.
  bool build(std::span<const std::uint8_t> lengths);

  // Reads one symbol. Returns -1 for a bit pattern that is no code of the
  // set (only possible for sets that leave code space unused).
  int decode(BitReader& br) const { return take(br, br.peek(max_bits_)); }
  // The same from a cursor that holds at least kMaxBits bits.
  int decode(BitReader::Cursor& in) const { return take(in, in.peek(kMaxBits)); }

  unsigned max_bits() const { return max_bits_; }

 private:
  // The root table always has 2^kRootBits entries, those of short codes
  // repeated, so that a lookup needs no mask of the tree's own.
  static constexpr unsigned kRootBits = 10;
  static constexpr std::uint32_t kRootMask = (1u << kRootBits) - 1;
  // Longer codes than kRootBits share a root entry per 10-bit prefix; each
  // such prefix gets a sub-table of at most 2^(16 - 10) entries.
  static constexpr std::size_t kTableSize =
      (std::size_t{1} << kRootBits) + kMaxSymbols * (std::size_t{1} << (kMaxBits - kRootBits));

  enum : std::uint8_t { kInvalid = 0, kSymbol = 1, kLink = 2 };
  struct Entry {
    std::uint16_t value;  // symbol, or first entry of the sub-table
    std::uint8_t bits;    // code length, or the sub-table's index width
    std::uint8_t kind;
  };

  // The symbol whose code starts look (at least max_bits() bits of it are
  // real), which is then skipped; -1 for no code.
  template <typename Bits>
  [[gnu::always_inline]] int take(Bits& br, std::uint32_t look) const {
    Entry e = table_[look & kRootMask];
    if (e.kind != kSymbol) [[unlikely]] {
      if (e.kind != kLink) return -1;
      e = table_[e.value + ((look >> kRootBits) & ((1u << e.bits) - 1))];
      if (e.kind != kSymbol) return -1;
    }
    br.skip(e.bits);
    return e.value;
  }

  // Left uninitialised: build() fills every entry that decode() can reach,
  // and most trees need only a small part of the worst-case size.
  std::array<Entry, kTableSize> table_;
  unsigned max_bits_ = 0;
};

}  // namespace ziplib::shannon_fano
