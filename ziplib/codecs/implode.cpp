// Implode is LZ77 over a 4K or 8K window, with Shannon-Fano codes for the
// parts of each token (see shannon_fano.h for the trees themselves).
//
// The stream starts with the trees: the literal tree (256 symbols) when
// general purpose flag bit 2 is set, then the length tree and the distance
// tree (64 symbols each). Then tokens follow until the member's size is
// reached; there is no end code. Each token starts with one bit:
//
//   1  a literal: one symbol of the literal tree, or 8 plain bits when there
//      is no literal tree.
//   0  a copy: the low 7 bits of the distance (8K window, flag bit 1) or the
//      low 6 (4K window) as plain bits, then the distance's upper 6 bits from
//      the distance tree, then a length symbol L from the length tree. The
//      copy is L + m bytes long, where the minimum match m is 3 with a literal
//      tree and 2 without; L = 63 takes 8 more plain bits, added to the length.
//      It starts distance + 1 bytes back; before the start of the output lie
//      zero bytes.
#include "ziplib/codecs/implode.h"

#include <array>
#include <memory>

#include "ziplib/codecs/bit_reader.h"
#include "ziplib/codecs/lz_window.h"
#include "ziplib/codecs/shannon_fano.h"

namespace ziplib {
namespace {

struct Explode {
  Explode(Source& in, Sink& out, std::uint64_t size) : br(in), out(out, size) {}

  BitReader br;
  LzWindow out;

  shannon_fano::Decoder literals;
  shannon_fano::Decoder lengths;
  shannon_fano::Decoder distances;
};

CodecResult fail(CodecStatus status, const char* what) {
  return CodecResult::failure(status, std::string("implode: ") + what);
}

// Reads one tree description and builds its decoder.
bool read_tree(Explode& s, shannon_fano::Decoder& decoder, std::size_t symbols) {
  std::array<std::uint8_t, shannon_fano::kMaxSymbols> lengths{};
  std::span<std::uint8_t> used(lengths.data(), symbols);
  return shannon_fano::read_description(s.br, used) && decoder.build(used);
}

CodecResult run(Explode& s, std::uint16_t flags) {
  const bool literal_tree = (flags & kImplodeFlagLiteralTree) != 0;
  const unsigned low_bits = (flags & kImplodeFlag8K) != 0 ? 7 : 6;
  const unsigned min_match = literal_tree ? 3 : 2;

  if (literal_tree && !read_tree(s, s.literals, 256))
    return s.br.overrun() ? fail(CodecStatus::truncated, "unexpected end of data")
                          : fail(CodecStatus::corrupt, "invalid literal tree");
  if (!read_tree(s, s.lengths, 64))
    return s.br.overrun() ? fail(CodecStatus::truncated, "unexpected end of data")
                          : fail(CodecStatus::corrupt, "invalid length tree");
  if (!read_tree(s, s.distances, 64))
    return s.br.overrun() ? fail(CodecStatus::truncated, "unexpected end of data")
                          : fail(CodecStatus::corrupt, "invalid distance tree");
  if (s.br.overrun()) return fail(CodecStatus::truncated, "unexpected end of data");

  BitReader& br = s.br;
  while (s.out.remaining() > 0) {
    // The token's first bit, with the plain bits that may follow it read in
    // the same look: 8 of a literal without a tree, or a copy's low distance
    // bits.
    std::uint32_t look = br.peek(9);
    int literal;
    if ((look & 1) != 0) {
      if (literal_tree) {
        br.skip(1);
        literal = s.literals.decode(br);
      } else {
        br.skip(9);
        literal = static_cast<int>(look >> 1);
      }
      if (br.overrun()) return fail(CodecStatus::truncated, "unexpected end of data");
      if (literal < 0) return fail(CodecStatus::corrupt, "invalid literal code");
      if (!s.out.put(static_cast<std::uint8_t>(literal)))
        return fail(CodecStatus::sink_failed, "write failed");
      continue;
    }
    br.skip(1 + low_bits);
    std::size_t dist = (look >> 1) & ((1u << low_bits) - 1);
    int high = s.distances.decode(br);
    if (high < 0) return fail(CodecStatus::corrupt, "invalid distance code");
    int symbol = s.lengths.decode(br);
    if (symbol < 0) return fail(CodecStatus::corrupt, "invalid length code");
    std::uint64_t len = static_cast<unsigned>(symbol) + min_match;
    if (symbol == 63) len += br.bits(8);
    if (br.overrun()) return fail(CodecStatus::truncated, "unexpected end of data");
    dist |= static_cast<std::size_t>(high) << low_bits;
    if (!s.out.copy(dist + 1, len)) return fail(CodecStatus::sink_failed, "write failed");
  }
  if (!s.out.flush()) return fail(CodecStatus::sink_failed, "write failed");
  if (s.br.source_failed()) return fail(CodecStatus::source_failed, "read failed");
  if (s.out.too_long()) return fail(CodecStatus::too_long, "data longer than the declared size");
  return CodecResult::success();
}

}  // namespace

CodecResult implode_decode(Source& in, Sink& out, std::uint64_t uncompressed_size,
                           std::uint16_t general_purpose_flags) {
  if (uncompressed_size == 0) return CodecResult::success();  // nothing to read either
  auto state = std::make_unique<Explode>(in, out, uncompressed_size);
  CodecResult result = run(*state, general_purpose_flags);
  if (result.ok()) return result;
  return finish_after_fault(std::move(result), state->out, state->br, "implode");
}

}  // namespace ziplib
