/*
 * Turns a parse into the bits of an Implode stream: symbol counts become code lengths, the lengths
 * become descriptions at the head of the output together with the codes, and the tokens are packed
 * behind them. The codes come from describe_trees, so it has to run before encode_tokens. The
 * position and the unfinished bits pass from one encode_tokens call to the next, which lets
 * write_stream code block after block without aligning to bytes in between.
 */
#include "ziplib/codecs/implode_writer.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "ziplib/common/check.h"

namespace ziplib::implode_detail {

Trees build_trees(const Variant& v, const Statistics& s) {
  Trees t;
  // Without a literal tree t.literal stays empty, so it may be indexed only after testing
  // v.literal_tree.
  if (v.literal_tree) t.literal = shannon_fano::cheapest_lengths(s.literal);
  t.length = shannon_fano::cheapest_lengths(s.length);
  t.distance = shannon_fano::cheapest_lengths(s.distance);
  return t;
}

Codes describe_trees(const Variant& v, const Trees& trees, std::vector<std::uint8_t>& out) {
  Codes codes;
  auto describe = [&](const std::vector<std::uint8_t>& lengths, std::vector<std::uint16_t>& code) {
    std::vector<std::uint8_t> description = shannon_fano::write_description(lengths);
    out.insert(out.end(), description.begin(), description.end());
    code.resize(lengths.size());
    // Package-merge lengths always form a complete code, which assign_codes
    // accepts.
    const bool assigned = shannon_fano::assign_codes(lengths, code);
    TOOLS_CHECK(assigned);
  };
  if (v.literal_tree) describe(trees.literal, codes.literal);
  describe(trees.length, codes.length);
  describe(trees.distance, codes.distance);
  return codes;
}

std::size_t encode_tokens(std::span<const std::uint8_t> input, std::size_t pos, const Variant& v,
                          const Trees& trees, const Codes& codes, const std::vector<Token>& tokens,
                          std::vector<std::uint8_t>& out, PendingBits& bits) {
  std::uint64_t pending = bits.pending;
  unsigned count = bits.count;
  // The value must fit its n bits: nothing masks it.
  auto put = [&](std::uint32_t value, unsigned n) {
    // Widened to 64 bits because shifting a 32-bit value by n = 32 would be undefined. A stray
    // high bit would be ORed into the code that follows.
    TOOLS_CHECK(n <= 32 && std::uint64_t{value} >> n == 0);
    pending |= std::uint64_t{value} << count;
    count += n;
  };
  const unsigned low_bits = v.low_bits();
  const std::uint32_t low_mask = (1u << low_bits) - 1;
  constexpr std::size_t kBatch = 4096;           // tokens
  constexpr std::size_t kMostPerToken = 48 / 8;  // bytes
  std::size_t size = out.size();
  for (std::size_t first = 0; first < tokens.size(); first += kBatch) {
    const std::size_t last = std::min(tokens.size(), first + kBatch);
    // Six bytes a token plus 8 for the last full-buffer store: 4096 tokens get 24584 bytes. The
    // resize may move the data, so `at` is taken afresh from `size`.
    out.resize(size + (last - first) * kMostPerToken + 8);
    std::uint8_t* at = out.data() + size;
    for (std::size_t k = first; k < last; ++k) {
      const Token t = tokens[k];
      // A literal is one byte; a copy reaches neither before the start of
      // the input nor beyond the window, and stays inside the input.
      TOOLS_CHECK(t.distance != 0 || t.length == 1);
      TOOLS_CHECK(t.distance == 0 || (t.distance <= pos && t.distance <= v.window() &&
                                      t.length >= v.min_length() && t.length <= v.max_length()));
      TOOLS_CHECK(pos + t.length <= input.size());
      if (t.distance == 0) {
        std::uint8_t b = input[pos];
        if (v.literal_tree) {
          put(1u | std::uint32_t{codes.literal[b]} << 1, 1 + trees.literal[b]);
        } else {
          // The flag bit 1, then the plain byte: 0x41 goes out as 0x83 in 9 bits.
          put(1u | std::uint32_t{b} << 1, 9);
        }
      } else {
        // Distances are stored less one. With 7 low bits, distance 300 gives d = 299, high = 2 and
        // low bits 43, so the first put writes 86 in 8 bits.
        unsigned d = t.distance - 1u;
        unsigned high = d >> low_bits;
        unsigned sym = length_symbol(v, t.length);
        put((d & low_mask) << 1, 1 + low_bits);  // flag bit 0, then the low bits
        put(codes.distance[high], trees.distance[high]);
        put(codes.length[sym], trees.length[sym]);
        // The last length symbol is an escape: the rest of the length follows it, even when that
        // rest is 0.
        if (sym == kLengthCodes - 1)
          put(t.length - v.min_length() - (kLengthCodes - 1), kLongLengthBits);
      }
      // At most 48 bits came on top of fewer than 8, and the buffer's 8
      // bytes fit the room made for the batch.
      TOOLS_CHECK(count <= 7 + 48);
      TOOLS_CHECK(at + 8 <= out.data() + out.size());
      if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(at, &pending, 8);
      } else {
        for (unsigned byte = 0; byte < 8; ++byte)
          at[byte] = static_cast<std::uint8_t>(pending >> (8 * byte));
      }
      // With count = 21, `at` moves 2 bytes, 16 bits leave the buffer and 5 stay. The partial byte
      // already stored is overwritten by the next token's store.
      at += count / 8;
      pending >>= count & ~7u;
      count &= 7;
      pos += t.length;
    }
    size = static_cast<std::size_t>(at - out.data());
  }
  // Cuts off the spare room; bits short of a whole byte are handed back in `bits`, not left in
  // `out`.
  out.resize(size);
  bits.pending = pending;
  bits.count = count;
  return pos;
}

ImplodeStream write_stream(std::span<const std::uint8_t> input, const Variant& v,
                           const Trees& trees, const Parse& parse, std::size_t expected_bytes) {
  ImplodeStream out;
  out.flags = v.flags();
  Codes codes = describe_trees(v, trees, out.data);
  out.data.reserve(out.data.size() +
                   std::min<std::size_t>(expected_bytes, input.size() + input.size() / 4) + 8);
  PendingBits bits;
  std::size_t pos = 0;
  for (const std::vector<Token>& tokens : parse)
    pos = encode_tokens(input, pos, v, trees, codes, tokens, out.data, bits);
  // The last partial byte is filled up with zero bits, since nothing above `count` is set in
  // pending.
  if (bits.count > 0) out.data.push_back(static_cast<std::uint8_t>(bits.pending));
  return out;
}

}  // namespace ziplib::implode_detail
