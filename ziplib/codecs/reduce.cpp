// Reduce works in two layers.
//
// The outer layer is a byte coder with one "follower set" per byte value: the
// up to 32 bytes that most often follow it, stored at the start of the stream
// for byte 255 down to byte 0, each as a 6-bit count and that many bytes.
// After byte X (0 before the first byte), when X's set is empty the next byte
// is 8 plain bits; otherwise a 1 bit announces 8 plain bits and a 0 bit an
// index into X's set, just wide enough for its largest index (at least 1 bit).
//
// The bytes that come out are a run-length code with DLE (144) as escape:
//
//   C            any byte but 144: itself
//   144 0        a single 144
//   144 V [L] D  a copy of Len + 3 bytes from D(V, D) bytes back, where
//                Len = the low 8 - f bits of V (f = the compression factor),
//                plus a further byte L when those bits are all ones; and the
//                distance is (V >> (8 - f)) * 256 + D + 1.
//
// So factor 1 reaches 512 bytes back with copies of up to 385 bytes, and
// factor 4 reaches 4096 bytes back with copies of up to 273. Before the start
// of the output lie zero bytes.
#include "ziplib/codecs/reduce.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

#include "ziplib/codecs/bit_reader.h"
#include "ziplib/codecs/lz_window.h"

namespace ziplib {
namespace {

constexpr std::uint8_t kDle = 144;
constexpr std::size_t kMaxFollowers = 32;

struct FollowerSet {
  std::uint8_t count = 0;
  std::uint8_t index_bits = 0;
  std::array<std::uint8_t, kMaxFollowers> bytes{};
};

struct Expand {
  Expand(Source& in, Sink& out, std::uint64_t size, int f) : br(in), out(out, size), factor(f) {}

  BitReader br;
  LzWindow out;
  int factor;

  std::array<FollowerSet, 256> sets{};
  std::uint8_t last = 0;  // the byte the outer layer produced last
};

CodecResult fail(CodecStatus status, const char* what) {
  return CodecResult::failure(status, std::string("reduce: ") + what);
}

// Bits to index a set of n bytes: enough for n - 1, and never fewer than 1.
std::uint8_t index_bits(unsigned n) {
  std::uint8_t bits = 1;
  while ((1u << bits) < n) ++bits;
  return bits;
}

bool read_follower_sets(Expand& s) {
  for (int j = 255; j >= 0; --j) {
    FollowerSet& set = s.sets[static_cast<std::size_t>(j)];
    unsigned n = s.br.bits(6);
    if (n > kMaxFollowers) return false;
    set.count = static_cast<std::uint8_t>(n);
    set.index_bits = index_bits(n);
    for (unsigned i = 0; i < n; ++i) set.bytes[i] = static_cast<std::uint8_t>(s.br.bits(8));
  }
  return true;
}

// One byte of the outer layer; -1 for an index outside its set.
int next_byte(Expand& s) {
  const FollowerSet& set = s.sets[s.last];
  if (set.count == 0 || s.br.bits(1) == 1) {
    s.last = static_cast<std::uint8_t>(s.br.bits(8));
  } else {
    unsigned i = s.br.bits(set.index_bits);
    if (i >= set.count) return -1;
    s.last = set.bytes[i];
  }
  return s.last;
}

CodecResult run(Expand& s) {
  const unsigned len_bits = 8 - static_cast<unsigned>(s.factor);
  const unsigned len_mask = (1u << len_bits) - 1;

  if (!read_follower_sets(s))
    return fail(CodecStatus::corrupt, "follower set longer than 32 bytes");
  if (s.br.overrun()) return fail(CodecStatus::truncated, "unexpected end of data");

  while (s.out.remaining() > 0) {
    int c = next_byte(s);
    if (c != kDle) {
      if (s.br.overrun()) return fail(CodecStatus::truncated, "unexpected end of data");
      if (c < 0) return fail(CodecStatus::corrupt, "follower index outside its set");
      if (!s.out.put(static_cast<std::uint8_t>(c)))
        return fail(CodecStatus::sink_failed, "write failed");
      continue;
    }
    int v = next_byte(s);
    if (v == 0) {
      if (s.br.overrun()) return fail(CodecStatus::truncated, "unexpected end of data");
      if (!s.out.put(kDle)) return fail(CodecStatus::sink_failed, "write failed");
      continue;
    }
    if (v < 0) return fail(CodecStatus::corrupt, "follower index outside its set");
    unsigned len = static_cast<unsigned>(v) & len_mask;
    if (len == len_mask) {
      int more = next_byte(s);
      if (more < 0) return fail(CodecStatus::corrupt, "follower index outside its set");
      len += static_cast<unsigned>(more);
    }
    int d = next_byte(s);
    if (d < 0) return fail(CodecStatus::corrupt, "follower index outside its set");
    if (s.br.overrun()) return fail(CodecStatus::truncated, "unexpected end of data");
    std::size_t dist =
        ((static_cast<std::size_t>(v) >> len_bits) << 8) + static_cast<std::size_t>(d) + 1;
    if (!s.out.copy(dist, len + 3)) return fail(CodecStatus::sink_failed, "write failed");
  }
  if (!s.out.flush()) return fail(CodecStatus::sink_failed, "write failed");
  if (s.br.source_failed()) return fail(CodecStatus::source_failed, "read failed");
  if (s.out.too_long()) return fail(CodecStatus::too_long, "data longer than the declared size");
  return CodecResult::success();
}

}  // namespace

CodecResult reduce_decode(Source& in, Sink& out, std::uint64_t uncompressed_size, int factor) {
  if (factor < 1 || factor > 4)
    return fail(CodecStatus::unsupported, "compression factor not 1 to 4");
  if (uncompressed_size == 0) return CodecResult::success();  // nothing to read either
  auto state = std::make_unique<Expand>(in, out, uncompressed_size, factor);
  CodecResult result = run(*state);
  if (result.ok()) return result;
  return finish_after_fault(std::move(result), state->out, state->br, "reduce");
}

}  // namespace ziplib
