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

// What stopped a token.
enum class Fault { none, truncated, literal, distance, length, write };

CodecResult fail(Fault fault) {
  switch (fault) {
    case Fault::none:
      break;
    case Fault::truncated:
      return fail(CodecStatus::truncated, "unexpected end of data");
    case Fault::literal:
      return fail(CodecStatus::corrupt, "invalid literal code");
    case Fault::distance:
      return fail(CodecStatus::corrupt, "invalid distance code");
    case Fault::length:
      return fail(CodecStatus::corrupt, "invalid length code");
    case Fault::write:
      return fail(CodecStatus::sink_failed, "write failed");
  }
  return CodecResult::success();
}

// The most bits one token takes: its first bit, 7 low distance bits, a
// distance and a length code of up to 16 bits each, and 8 more length bits.
constexpr unsigned kLongestToken = 1 + 7 + 2 * shannon_fano::kMaxBits + 8;

// One token from `in` into `out`. Checked, `in` and `out` are the reader and
// the window themselves and every read is checked against the end of the
// input: for the last bytes of the stream, where a token may be cut short.
// Unchecked, they are cursors, and `in` holds all of the token's bits.
template <bool kLiteralTree, bool kChecked, class In, class Out>
[[gnu::always_inline]] inline Fault token(In& in, Out& out, const Explode& s, unsigned low_bits) {
  // The token's first bit, with the plain bits that may follow it read in
  // the same look: 8 of a literal without a tree, or a copy's low distance
  // bits.
  std::uint32_t look = in.peek(9);
  if ((look & 1) != 0) {
    int literal;
    if constexpr (kLiteralTree) {
      in.skip(1);
      literal = s.literals.decode(in);
    } else {
      in.skip(9);
      literal = static_cast<int>(look >> 1);
    }
    if constexpr (kChecked)
      if (in.overrun()) return Fault::truncated;
    if (literal < 0) return Fault::literal;
    return out.put(static_cast<std::uint8_t>(literal)) ? Fault::none : Fault::write;
  }
  in.skip(1 + low_bits);
  std::size_t dist = (look >> 1) & ((1u << low_bits) - 1);
  int high = s.distances.decode(in);
  if (high < 0) return Fault::distance;
  int symbol = s.lengths.decode(in);
  if (symbol < 0) return Fault::length;
  std::uint64_t len = static_cast<unsigned>(symbol) + (kLiteralTree ? 3 : 2);
  if (symbol == 63) {
    len += in.peek(8);
    in.skip(8);
  }
  if constexpr (kChecked)
    if (in.overrun()) return Fault::truncated;
  dist |= static_cast<std::size_t>(high) << low_bits;
  return out.copy(dist + 1, len) ? Fault::none : Fault::write;
}

// The tokens up to the declared size. While a whole token's bits are
// buffered, none of its reads can run past the end of the input, so they go
// unchecked; near the end of each input chunk the tokens take the checked
// way, which also fetches the next chunk and notices the end of the input.
template <bool kLiteralTree>
Fault tokens(Explode& s, unsigned low_bits) {
  BitReader::Cursor in = s.br.cursor();
  LzWindow::Cursor out = s.out.cursor();
  Fault fault = Fault::none;
  while (out.remaining() > 0) {
    if (!in.ensure(kLongestToken)) {
      s.br.resume(in);
      s.out.resume(out);
      fault = token<kLiteralTree, true>(s.br, s.out, s, low_bits);
      in = s.br.cursor();
      out = s.out.cursor();
    } else {
      fault = token<kLiteralTree, false>(in, out, s, low_bits);
    }
    if (fault != Fault::none) break;
  }
  s.br.resume(in);
  s.out.resume(out);
  return fault;
}

CodecResult run(Explode& s, std::uint16_t flags) {
  const bool literal_tree = (flags & kImplodeFlagLiteralTree) != 0;
  const unsigned low_bits = (flags & kImplodeFlag8K) != 0 ? 7 : 6;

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

  Fault fault = literal_tree ? tokens<true>(s, low_bits) : tokens<false>(s, low_bits);
  if (fault != Fault::none) return fail(fault);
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
