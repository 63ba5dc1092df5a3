// Deflate64 decoding, one function per part of the format.
//
// Huffman codes are decoded with tables: the next kMaxBits bits of input,
// lowest first, index a primary table of 2^B entries (B = 10 for literals
// and lengths, 8 for distances). A code of at most B bits fills every entry
// whose low bits are its bits; a longer code's entry points to a sub-table
// indexed by the bits after the first B. Each entry says how many bits its
// code really has, so the reader drops only those.
#include "ziplib/codecs/deflate64.h"

#include <array>
#include <memory>
#include <string>

#include "ziplib/codecs/bit_reader.h"

namespace ziplib {
namespace {

constexpr unsigned kMaxBits = 15;       // longest Huffman code
constexpr unsigned kLitLenCodes = 288;  // 0-255 literals, 256 end of block, 257-287 lengths
constexpr unsigned kDistCodes = 32;     // Deflate64 uses all 32
constexpr unsigned kCodeLenCodes = 19;
constexpr std::uint32_t kWindowSize = 1u << 16;
constexpr std::uint32_t kWindowMask = kWindowSize - 1;

// Length codes 257..285: base lengths and extra bits. Code 285 differs from
// Deflate: 16 extra bits on a base of 3.
constexpr std::uint16_t kLengthBase[29] = {3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
                                           15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
                                           67, 83, 99, 115, 131, 163, 195, 227, 3};
constexpr std::uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                           2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 16};
// Distance codes 0..31; 30 and 31 are Deflate64's own.
constexpr std::uint16_t kDistBase[32] = {1,    2,    3,    4,     5,     7,     9,     13,
                                         17,   25,   33,   49,    65,    97,    129,   193,
                                         257,  385,  513,  769,   1025,  1537,  2049,  3073,
                                         4097, 6145, 8193, 12289, 16385, 24577, 32769, 49153};
constexpr std::uint8_t kDistExtra[32] = {0, 0, 0, 0, 1, 1, 2,  2,  3,  3,  4,  4,  5,  5,  6,  6,
                                         7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14};
// The order in which a dynamic block sends the code length code's lengths.
constexpr std::uint8_t kCodeLenOrder[kCodeLenCodes] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                       11, 4,  12, 3, 13, 2, 14, 1, 15};

// One table entry. length 0 marks bits no code starts with. An entry with
// sub_bits != 0 points to a sub-table at `value` of 2^sub_bits entries.
struct Entry {
  std::uint16_t value = 0;
  std::uint8_t length = 0;
  std::uint8_t sub_bits = 0;
};

// A decoding table for up to `Symbols` symbols with a primary table of
// 2^Bits entries. Sub-tables hold at most 2^(kMaxBits - Bits) entries each
// and there is at most one per long code, which bounds the size.
template <unsigned Bits, unsigned Symbols>
class HuffmanTable {
 public:
  // Builds the canonical code from code lengths (0 = symbol unused).
  // Returns false for an over-subscribed set, or an incomplete one other
  // than a single code of one bit, which Deflate allows.
  bool build(const std::uint8_t* lengths, unsigned count);

  // Decodes one symbol; returns -1 for bits that start no code.
  int decode(BitReader& in) const {
    std::uint32_t bits = in.peek(kMaxBits);
    Entry e = entries_[bits & kPrimaryMask];
    if (e.sub_bits != 0) e = entries_[e.value + ((bits >> Bits) & ((1u << e.sub_bits) - 1))];
    if (e.length == 0) return -1;
    in.skip(e.length);
    return e.value;
  }

 private:
  static constexpr std::uint32_t kPrimarySize = 1u << Bits;
  static constexpr std::uint32_t kPrimaryMask = kPrimarySize - 1;
  static constexpr std::uint32_t kCapacity =
      kPrimarySize + (Bits < kMaxBits ? Symbols * (1u << (kMaxBits - Bits)) : 0);
  std::array<Entry, kCapacity> entries_{};
};

// Reverses the low `n` bits of `code`: Huffman codes are defined from their
// first (most significant) bit, but the stream sends that bit first, so it
// lands lowest in the bit buffer.
inline std::uint32_t reverse_bits(std::uint32_t code, unsigned n) {
  std::uint32_t r = 0;
  for (unsigned i = 0; i < n; ++i, code >>= 1) r = (r << 1) | (code & 1);
  return r;
}

template <unsigned Bits, unsigned Symbols>
bool HuffmanTable<Bits, Symbols>::build(const std::uint8_t* lengths, unsigned count) {
  unsigned per_length[kMaxBits + 1] = {};
  for (unsigned s = 0; s < count; ++s) per_length[lengths[s]]++;
  per_length[0] = 0;

  // Kraft's inequality: each length level doubles the codes available.
  int left = 1;
  unsigned used = 0;
  for (unsigned len = 1; len <= kMaxBits; ++len) {
    left = left * 2 - static_cast<int>(per_length[len]);
    if (left < 0) return false;  // over-subscribed
    used += per_length[len];
  }
  if (left > 0 && !(used == 1 && per_length[1] == 1) && used != 0) return false;  // incomplete

  // First canonical code of each length.
  std::uint32_t next_code[kMaxBits + 2] = {};
  for (unsigned len = 1; len <= kMaxBits; ++len)
    next_code[len + 1] = (next_code[len] + per_length[len]) << 1;

  entries_.fill(Entry{});

  // Pass 1: size the sub-tables by the longest code under each prefix.
  std::uint32_t codes[Symbols];
  std::uint8_t longest[kPrimarySize] = {};
  for (unsigned s = 0; s < count; ++s) {
    unsigned len = lengths[s];
    if (len == 0) continue;
    codes[s] = reverse_bits(next_code[len]++, len);
    if (len > Bits) {
      std::uint32_t prefix = codes[s] & kPrimaryMask;
      if (len > longest[prefix]) longest[prefix] = static_cast<std::uint8_t>(len);
    }
  }
  std::uint32_t next_free = kPrimarySize;
  for (std::uint32_t prefix = 0; prefix < kPrimarySize; ++prefix) {
    if (longest[prefix] == 0) continue;
    unsigned sub = longest[prefix] - Bits;
    if (next_free + (1u << sub) > kCapacity) return false;  // cannot happen for a valid set
    entries_[prefix] = Entry{static_cast<std::uint16_t>(next_free), static_cast<std::uint8_t>(Bits),
                             static_cast<std::uint8_t>(sub)};
    next_free += 1u << sub;
  }

  // Pass 2: fill every entry each code owns.
  for (unsigned s = 0; s < count; ++s) {
    unsigned len = lengths[s];
    if (len == 0) continue;
    Entry e{static_cast<std::uint16_t>(s), static_cast<std::uint8_t>(len), 0};
    if (len <= Bits) {
      for (std::uint32_t i = codes[s]; i < kPrimarySize; i += 1u << len) entries_[i] = e;
    } else {
      const Entry& link = entries_[codes[s] & kPrimaryMask];
      std::uint32_t size = 1u << link.sub_bits;
      for (std::uint32_t i = codes[s] >> Bits; i < size; i += 1u << (len - Bits))
        entries_[link.value + i] = e;
    }
  }
  return true;
}

using LitLenTable = HuffmanTable<10, kLitLenCodes>;
using DistTable = HuffmanTable<8, kDistCodes>;
using CodeLenTable = HuffmanTable<7, kCodeLenCodes>;

// Decoder state: input bits, the 64K window (which is also the output
// buffer: it goes to the Sink each time it fills) and the current tables.
struct State {
  State(Source& in, Sink& out, std::uint64_t limit) : bits(in), out(out), limit(limit) {}

  BitReader bits;
  Sink& out;
  std::uint64_t limit;        // declared uncompressed size
  std::uint64_t pos = 0;      // bytes decoded so far
  std::uint64_t flushed = 0;  // bytes handed to the Sink
  std::array<std::uint8_t, kWindowSize> window{};
  LitLenTable litlen;
  DistTable dist;
  CodeLenTable codelen;
  bool tables_fixed = false;  // litlen and dist hold the fixed codes
};

CodecResult failure(CodecStatus status, const char* what) {
  return CodecResult::failure(status, std::string("Deflate64: ") + what);
}

// Hands the window's undelivered bytes to the Sink.
bool flush(State& s) {
  std::uint32_t start = static_cast<std::uint32_t>(s.flushed & kWindowMask);
  std::size_t n = static_cast<std::size_t>(s.pos - s.flushed);
  if (n == 0) return true;
  if (!s.out.write(s.window.data() + start, n)) return false;
  s.flushed = s.pos;
  return true;
}

// Called once the window is full; the oldest bytes stay for matches.
inline bool window_full(const State& s) { return (s.pos & kWindowMask) == 0 && s.pos != s.flushed; }

// The end of input reads as zero bits: when more bits were taken than the
// input held, the stream was cut short (or the Source failed).
CodecResult input_ended(const State& s) {
  if (s.bits.source_failed()) return failure(CodecStatus::source_failed, "read failed");
  return failure(CodecStatus::truncated, "the stream ends before its last block");
}

CodecResult too_long(State& s) {
  if (!flush(s)) return failure(CodecStatus::sink_failed, "write failed");
  return failure(CodecStatus::too_long, "the stream holds more data than the declared size");
}

// Stored block: to the next byte boundary, LEN and its complement NLEN (16
// bits each), then LEN bytes as they are.
CodecResult stored_block(State& s) {
  s.bits.align_to_byte();
  std::uint32_t len = s.bits.bits(16);
  std::uint32_t nlen = s.bits.bits(16);
  if (s.bits.overrun()) return input_ended(s);
  if (len != (~nlen & 0xFFFF))
    return failure(CodecStatus::corrupt, "stored block length does not match its complement");
  bool over = len > s.limit - s.pos;
  if (over) len = static_cast<std::uint32_t>(s.limit - s.pos);
  while (len > 0) {
    std::uint32_t at = static_cast<std::uint32_t>(s.pos & kWindowMask);
    std::uint32_t n = std::min(len, kWindowSize - at);
    std::size_t got = s.bits.read_bytes(s.window.data() + at, n);
    s.pos += got;
    if (got < n) return input_ended(s);
    len -= n;
    if (window_full(s) && !flush(s)) return failure(CodecStatus::sink_failed, "write failed");
  }
  if (over) return too_long(s);
  return CodecResult::success();
}

// A compressed block, with the tables already built: literals go to the
// window, length/distance pairs copy from it, symbol 256 ends the block.
CodecResult codes(State& s) {
  std::uint8_t* window = s.window.data();
  for (;;) {
    int sym = s.litlen.decode(s.bits);
    if (sym < 0) return failure(CodecStatus::corrupt, "invalid literal/length code");
    if (s.bits.overrun()) return input_ended(s);
    if (sym < 256) {
      if (s.pos == s.limit) return too_long(s);
      window[s.pos & kWindowMask] = static_cast<std::uint8_t>(sym);
      ++s.pos;
      if (window_full(s) && !flush(s)) return failure(CodecStatus::sink_failed, "write failed");
      continue;
    }
    if (sym == 256) return CodecResult::success();
    sym -= 257;
    if (sym >= 29) return failure(CodecStatus::corrupt, "invalid length code (286 or 287)");
    std::uint32_t length = kLengthBase[sym] + s.bits.bits(kLengthExtra[sym]);

    int dsym = s.dist.decode(s.bits);
    if (dsym < 0) return failure(CodecStatus::corrupt, "invalid distance code");
    std::uint32_t distance = kDistBase[dsym] + s.bits.bits(kDistExtra[dsym]);
    if (s.bits.overrun()) return input_ended(s);
    if (distance > s.pos)
      return failure(CodecStatus::corrupt, "distance reaches back before the start of the data");

    bool over = length > s.limit - s.pos;
    if (over) length = static_cast<std::uint32_t>(s.limit - s.pos);
    // Byte by byte: a match may overlap the bytes it produces (distance 1
    // repeats one byte). The window holds the last 64K bytes, so the source
    // byte is still there even at distance 65536.
    while (length > 0) {
      std::uint32_t to = static_cast<std::uint32_t>(s.pos & kWindowMask);
      std::uint32_t from = (to - distance) & kWindowMask;
      std::uint32_t run = std::min(length, kWindowSize - to);
      if (distance >= run && from + run <= kWindowSize) {
        // Source and destination do not overlap and neither wraps.
        std::copy(window + from, window + from + run, window + to);
      } else {
        run = std::min(run, kWindowSize - from);
        for (std::uint32_t i = 0; i < run; ++i) window[to + i] = window[(from + i) & kWindowMask];
      }
      s.pos += run;
      length -= run;
      if (window_full(s) && !flush(s)) return failure(CodecStatus::sink_failed, "write failed");
    }
    if (over) return too_long(s);
  }
}

// Fixed block: the code lengths RFC 1951 gives, with all 32 distance codes
// of 5 bits.
CodecResult fixed_block(State& s) {
  if (s.tables_fixed) return codes(s);
  std::uint8_t lengths[kLitLenCodes + kDistCodes];
  unsigned sym = 0;
  for (; sym < 144; ++sym) lengths[sym] = 8;
  for (; sym < 256; ++sym) lengths[sym] = 9;
  for (; sym < 280; ++sym) lengths[sym] = 7;
  for (; sym < kLitLenCodes; ++sym) lengths[sym] = 8;
  for (unsigned d = 0; d < kDistCodes; ++d) lengths[kLitLenCodes + d] = 5;
  s.litlen.build(lengths, kLitLenCodes);
  s.dist.build(lengths + kLitLenCodes, kDistCodes);
  s.tables_fixed = true;
  return codes(s);
}

// Dynamic block: the counts HLIT, HDIST and HCLEN; the code length code's
// lengths (3 bits each, in kCodeLenOrder); then the literal/length and
// distance code lengths, coded with it and run-length coded (16 repeats the
// previous length 3-6 times, 17 and 18 put 3-10 and 11-138 zeros).
CodecResult dynamic_block(State& s) {
  unsigned nlen = s.bits.bits(5) + 257;
  unsigned ndist = s.bits.bits(5) + 1;
  unsigned ncode = s.bits.bits(4) + 4;
  if (s.bits.overrun()) return input_ended(s);
  if (nlen > 286) return failure(CodecStatus::corrupt, "too many literal/length codes");
  s.tables_fixed = false;

  std::uint8_t lengths[kLitLenCodes + kDistCodes] = {};
  for (unsigned i = 0; i < ncode; ++i)
    lengths[kCodeLenOrder[i]] = static_cast<std::uint8_t>(s.bits.bits(3));
  if (s.bits.overrun()) return input_ended(s);
  if (!s.codelen.build(lengths, kCodeLenCodes))
    return failure(CodecStatus::corrupt, "invalid code length code");

  unsigned index = 0;
  while (index < nlen + ndist) {
    int sym = s.codelen.decode(s.bits);
    if (sym < 0) return failure(CodecStatus::corrupt, "invalid code length code");
    if (sym < 16) {
      lengths[index++] = static_cast<std::uint8_t>(sym);
      continue;
    }
    std::uint8_t value = 0;
    unsigned repeat;
    if (sym == 16) {
      if (index == 0)
        return failure(CodecStatus::corrupt, "repeat of a code length with none before");
      value = lengths[index - 1];
      repeat = 3 + s.bits.bits(2);
    } else if (sym == 17) {
      repeat = 3 + s.bits.bits(3);
    } else {
      repeat = 11 + s.bits.bits(7);
    }
    if (index + repeat > nlen + ndist)
      return failure(CodecStatus::corrupt, "code lengths run past their count");
    while (repeat-- > 0) lengths[index++] = value;
  }
  if (s.bits.overrun()) return input_ended(s);
  if (lengths[256] == 0) return failure(CodecStatus::corrupt, "no code for the end of the block");

  // The distance lengths were read straight after the nlen literal/length
  // ones; the tables take them as two separate sets.
  std::uint8_t dist_lengths[kDistCodes] = {};
  for (unsigned i = 0; i < ndist; ++i) dist_lengths[i] = lengths[nlen + i];
  for (unsigned i = nlen; i < kLitLenCodes; ++i) lengths[i] = 0;
  if (!s.litlen.build(lengths, nlen))
    return failure(CodecStatus::corrupt, "invalid literal/length code lengths");
  if (!s.dist.build(dist_lengths, ndist))
    return failure(CodecStatus::corrupt, "invalid distance code lengths");
  return codes(s);
}

}  // namespace

CodecResult deflate64_decode(Source& in, Sink& out, std::uint64_t uncompressed_size) {
  auto state = std::make_unique<State>(in, out, uncompressed_size);
  State& s = *state;
  bool last = false;
  while (!last) {
    last = s.bits.bits(1) != 0;
    unsigned type = s.bits.bits(2);
    if (s.bits.overrun()) return input_ended(s);
    CodecResult r;
    switch (type) {
      case 0:
        r = stored_block(s);
        break;
      case 1:
        r = fixed_block(s);
        break;
      case 2:
        r = dynamic_block(s);
        break;
      default:
        return failure(CodecStatus::corrupt, "invalid block type 3");
    }
    if (!r.ok()) return r;
  }
  if (!flush(s)) return failure(CodecStatus::sink_failed, "write failed");
  return CodecResult::success();
}

}  // namespace ziplib
