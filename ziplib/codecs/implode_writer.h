// How the Implode encoder writes a parse (implode_encoder.h): the trees
// built from its symbol counts, their descriptions and codes, the tokens
// as bits, and the exact size of the result. Shared by the in-memory and
// the streaming encoder; not for other users.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "ziplib/codecs/implode_encoder.h"
#include "ziplib/codecs/implode_parse.h"
#include "ziplib/codecs/shannon_fano.h"

namespace ziplib::implode_detail {

// The cheapest trees (description included) for a parse's symbol counts.
Trees build_trees(const Variant& v, const Statistics& s);

// Exact size in bits of the stream for these trees and symbol counts: those
// of a parse (Statistics), or the 64-bit sums of the streaming encoder.
template <typename Counts>
std::uint64_t stream_bits(const Variant& v, const Trees& trees, const Counts& s) {
  std::uint64_t bits = 0;
  if (v.literal_tree) bits += 8 * shannon_fano::write_description(trees.literal).size();
  bits += 8 * shannon_fano::write_description(trees.length).size();
  bits += 8 * shannon_fano::write_description(trees.distance).size();
  for (unsigned b = 0; b < kLiteralCodes; ++b)
    bits += std::uint64_t{s.literal[b]} * (1 + (v.literal_tree ? trees.literal[b] : 8u));
  for (unsigned sym = 0; sym < kLengthCodes; ++sym)
    bits += std::uint64_t{s.length[sym]} * (1 + v.low_bits() + trees.length[sym] +
                                            (sym == kLengthCodes - 1 ? kLongLengthBits : 0));
  for (unsigned c = 0; c < kDistanceCodes; ++c)
    bits += std::uint64_t{s.distance[c]} * trees.distance[c];
  return bits;
}

// The codes of a set of trees, as the writer sends them.
struct Codes {
  std::vector<std::uint16_t> literal, length, distance;
};

// Appends the tree descriptions to `out`, in the order the decoder reads
// them (literals if any, lengths, distances), and returns their codes.
Codes describe_trees(const Variant& v, const Trees& trees, std::vector<std::uint8_t>& out);

// Bits not yet a whole byte: the low `count` bits of `pending`.
struct PendingBits {
  std::uint64_t pending = 0;
  unsigned count = 0;
};

// Appends the codes of the tokens, which parse input from position pos on,
// to out, lowest bit first like BitWriter, but gathered a whole token at a
// time: a token takes at most 1 + 7 + 16 + 16 + 8 = 48 bits, so with fewer
// than 8 pending it fits the 64-bit buffer. Its whole bytes are then stored
// at once: all 8 bytes of the buffer go into room made ahead for a batch of
// tokens, and the output moves on by the whole bytes among them. The last
// bits stay in `bits`. Returns the position after the tokens.
std::size_t encode_tokens(std::span<const std::uint8_t> input, std::size_t pos, const Variant& v,
                          const Trees& trees, const Codes& codes, const std::vector<Token>& tokens,
                          std::vector<std::uint8_t>& out, PendingBits& bits);

// A parse of the whole input: the tokens of each block, in order.
using Parse = std::vector<std::vector<Token>>;

// expected_bytes: about how long the stream will be (only to reserve room).
ImplodeStream write_stream(std::span<const std::uint8_t> input, const Variant& v,
                           const Trees& trees, const Parse& parse, std::size_t expected_bytes);

}  // namespace ziplib::implode_detail
