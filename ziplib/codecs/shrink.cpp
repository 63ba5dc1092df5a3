// Shrink is LZW with three twists:
//
//  - Codes start at 9 bits and grow only when the encoder says so: code 256
//    followed by 1 means "from now on, codes are one bit wider", up to 13.
//  - The table is never reset. Instead the encoder sends 256, 2 (PKZIP does
//    when the table is full), and both sides free every leaf: every code of
//    257 and up that is no other code's prefix. New strings then take the
//    freed codes, lowest first.
//  - Code 256 is never a string; codes 0-255 are single bytes.
//
// Each defined code of 257 and up is a (prefix code, last byte) pair. As in
// any LZW decoder, the string a code adds is only known one code later: after
// decoding a code, the decoder defines the lowest free code as the previous
// code's string plus the first byte of this one. The encoder may use that
// code before the decoder has defined it (the "KwKwK" case), and then its
// string can only be the previous string plus its own first byte.
//
// A partial clear may free the previous code itself; the next code defined
// then still names it as prefix, and its string follows whatever that code
// holds when it is read. The encoder's table behaves the same way, so walking
// prefixes through the table as it is now is the faithful reading. A walk
// longer than the table can hold strings only happens on damaged input and is
// reported as corrupt, so no input can make the decoder loop.
#include "ziplib/codecs/shrink.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

#include "ziplib/codecs/bit_reader.h"

namespace ziplib {
namespace {

constexpr unsigned kMinBits = 9;
constexpr unsigned kMaxBits = 13;
constexpr std::uint32_t kTableSize = 1u << kMaxBits;  // codes 0-8191
constexpr std::uint32_t kControl = 256;
constexpr std::uint32_t kFirstFree = 257;
// Longer than any string the table can hold (at most 8192 - 257 + 1 bytes).
constexpr std::size_t kMaxString = kTableSize;
constexpr std::size_t kOutSize = 64 * 1024;

struct Unshrink {
  Unshrink(Source& in, Sink& out, std::uint64_t size) : br(in), sink(out), remaining(size) {
    // Bytes are strings of length 1 whose prefix walk ends in 256, which
    // leads only to itself.
    for (std::uint32_t c = 0; c <= kControl; ++c) {
      prefix[c] = kControl;
      suffix[c] = static_cast<std::uint8_t>(c);
      length[c] = 1;
      used[c >> 6] |= std::uint64_t{1} << (c & 63);
    }
  }

  BitReader br;
  Sink& sink;
  std::uint64_t remaining;  // bytes still to produce

  std::array<std::uint16_t, kTableSize> prefix{};
  std::array<std::uint8_t, kTableSize> suffix{};
  // Which codes are defined, and which are some defined code's prefix, one
  // bit per code, with the number of defined codes naming each as prefix: a
  // partial clear then finds the leaves a word at a time. Codes 0-256 count
  // as defined, so that the search for a free code never stops there.
  std::array<std::uint64_t, kTableSize / 64> used{};
  std::array<std::uint64_t, kTableSize / 64> has_child{};
  std::array<std::uint16_t, kTableSize> children{};
  // The length each code's string had when last spelled or defined. A
  // partial clear can change a string behind its code's back (when a code on
  // its prefix walk is freed and taken again), so this is a hint that the
  // fast path checks, and the walk corrects.
  std::array<std::uint16_t, kTableSize> length{};
  std::uint32_t next_free = kFirstFree;  // lowest free code; kTableSize when full
  unsigned code_bits = kMinBits;

  // Scratch space, written before it is read (so not cleared per member).
  std::array<std::uint8_t, kMaxString> string;  // one string, built from its end
  std::array<std::uint8_t, kOutSize> out;
  std::size_t out_len = 0;
  bool too_long = false;
};

CodecResult fail(CodecStatus status, const char* what) {
  return CodecResult::failure(status, std::string("shrink: ") + what);
}

bool flush(Unshrink& s) {
  bool ok = s.out_len == 0 || s.sink.write(s.out.data(), s.out_len);
  s.out_len = 0;
  return ok;
}

bool in_use(const Unshrink& s, std::uint32_t code) {
  return (s.used[code >> 6] >> (code & 63)) & 1;
}

void find_next_free(Unshrink& s, std::uint32_t from) {
  std::size_t w = from >> 6;
  if (w >= s.used.size()) {
    s.next_free = kTableSize;
    return;
  }
  std::uint64_t free_bits = ~s.used[w] & (~std::uint64_t{0} << (from & 63));
  while (free_bits == 0) {
    if (++w == s.used.size()) {
      s.next_free = kTableSize;
      return;
    }
    free_bits = ~s.used[w];
  }
  s.next_free =
      static_cast<std::uint32_t>(w * 64 + static_cast<unsigned>(__builtin_ctzll(free_bits)));
}

void define(Unshrink& s, std::uint32_t code, std::uint32_t prefix, std::uint8_t last) {
  s.length[code] =
      static_cast<std::uint16_t>(std::min<std::size_t>(s.length[prefix] + 1u, kMaxString));
  s.prefix[code] = static_cast<std::uint16_t>(prefix);
  s.suffix[code] = last;
  s.used[code >> 6] |= std::uint64_t{1} << (code & 63);
  if (s.children[prefix]++ == 0) s.has_child[prefix >> 6] |= std::uint64_t{1} << (prefix & 63);
  find_next_free(s, code + 1);
}

// Frees every code that is no defined code's prefix, all at once: a code
// whose last child goes now stays until the next clear.
void partial_clear(Unshrink& s) {
  std::array<std::uint64_t, kTableSize / 64> leaves;
  for (std::size_t w = 0; w < leaves.size(); ++w) leaves[w] = s.used[w] & ~s.has_child[w];
  leaves[kControl / 64] &= ~std::uint64_t{0} << (kFirstFree % 64);  // never 0-256
  for (std::size_t w = 0; w < kControl / 64; ++w) leaves[w] = 0;
  for (std::size_t w = 0; w < leaves.size(); ++w) {
    for (std::uint64_t bits = leaves[w]; bits != 0; bits &= bits - 1) {
      std::uint32_t code =
          static_cast<std::uint32_t>(w * 64 + static_cast<unsigned>(__builtin_ctzll(bits)));
      std::uint32_t prefix = s.prefix[code];
      if (--s.children[prefix] == 0)
        s.has_child[prefix >> 6] &= ~(std::uint64_t{1} << (prefix & 63));
    }
    s.used[w] &= ~leaves[w];
  }
  find_next_free(s, kFirstFree);
}

// Spells code into the end of s.string by walking its prefixes. Returns the
// first byte of the string, or nullptr for a walk that cannot end.
const std::uint8_t* spell(Unshrink& s, std::uint32_t code) {
  std::uint8_t* p = s.string.data() + s.string.size();
  std::uint8_t* const begin = s.string.data();
  while (code >= kFirstFree) {
    if (p == begin + 1) return nullptr;
    *--p = s.suffix[code];
    code = s.prefix[code];
  }
  *--p = static_cast<std::uint8_t>(code);
  return p;
}

// Copies bytes to the output, at most what is still to come.
bool emit(Unshrink& s, const std::uint8_t* p, std::size_t n) {
  if (n > s.remaining) {
    n = static_cast<std::size_t>(s.remaining);
    s.too_long = true;
  }
  s.remaining -= n;
  while (n > 0) {
    std::size_t room = kOutSize - s.out_len;
    std::size_t take = n < room ? n : room;
    std::memcpy(s.out.data() + s.out_len, p, take);
    s.out_len += take;
    p += take;
    n -= take;
    if (s.out_len == kOutSize && !flush(s)) return false;
  }
  return true;
}

CodecResult run(Unshrink& s) {
  constexpr std::uint32_t kNone = 0xFFFFFFFF;
  std::uint32_t prev = kNone;   // the code read before this one
  std::uint8_t prev_first = 0;  // first byte of prev's string
  const std::uint8_t* string_end = s.string.data() + s.string.size();

  while (s.remaining > 0) {
    std::uint32_t code = s.br.bits(s.code_bits);
    if (s.br.overrun()) return fail(CodecStatus::truncated, "unexpected end of data");

    if (code == kControl) {
      std::uint32_t sub = s.br.bits(s.code_bits);
      if (sub == 1) {
        if (s.code_bits == kMaxBits) return fail(CodecStatus::corrupt, "code size beyond 13 bits");
        ++s.code_bits;
      } else if (sub == 2) {
        partial_clear(s);
      } else {
        return fail(CodecStatus::corrupt, "unknown control code");
      }
      continue;
    }

    if (prev == kNone) {  // the first code: a byte, nothing to define yet
      if (code > 255) return fail(CodecStatus::corrupt, "first code is not a byte");
      prev = code;
      prev_first = static_cast<std::uint8_t>(code);
      std::uint8_t byte = prev_first;
      if (!emit(s, &byte, 1)) return fail(CodecStatus::sink_failed, "write failed");
      continue;
    }

    bool defined_here = false;
    if (!in_use(s, code)) {
      // KwKwK: only the code about to be defined may be used undefined.
      if (code != s.next_free) return fail(CodecStatus::corrupt, "undefined code");
      define(s, code, prev, prev_first);
      defined_here = true;
    }

    std::uint8_t first = 0;
    std::size_t n = s.length[code];
    if (n - 1 < kMaxString && n <= s.remaining) {
      // Fast path: spell the string straight into the output, from its end.
      if (kOutSize - s.out_len < n && !flush(s))
        return fail(CodecStatus::sink_failed, "write failed");
      std::uint8_t* dst = s.out.data() + s.out_len;
      std::uint32_t c = code;
      for (std::size_t i = n - 1; i > 0; --i) {
        dst[i] = s.suffix[c];
        c = s.prefix[c];
      }
      // A walk that met a byte early runs into 256 and stays there; one that
      // has not met a byte yet is still at 257 or above.
      if (c < kControl) {
        dst[0] = static_cast<std::uint8_t>(c);
        first = dst[0];
        s.out_len += n;
        s.remaining -= n;
      } else {
        n = 0;
      }
    } else {
      n = 0;
    }
    if (n == 0) {  // the length changed, or the string passes the declared size
      const std::uint8_t* str = spell(s, code);
      if (str == nullptr) return fail(CodecStatus::corrupt, "code refers to itself");
      std::size_t spelled = static_cast<std::size_t>(string_end - str);
      s.length[code] = static_cast<std::uint16_t>(spelled);
      first = str[0];
      if (!emit(s, str, spelled)) return fail(CodecStatus::sink_failed, "write failed");
    }

    if (!defined_here && s.next_free < kTableSize) {
      define(s, s.next_free, prev, first);
    }
    prev = code;
    prev_first = first;
  }
  if (!flush(s)) return fail(CodecStatus::sink_failed, "write failed");
  if (s.br.source_failed()) return fail(CodecStatus::source_failed, "read failed");
  if (s.too_long) return fail(CodecStatus::too_long, "data longer than the declared size");
  return CodecResult::success();
}

}  // namespace

CodecResult shrink_decode(Source& in, Sink& out, std::uint64_t uncompressed_size) {
  if (uncompressed_size == 0) return CodecResult::success();  // nothing to read either
  auto state = std::make_unique<Unshrink>(in, out, uncompressed_size);
  CodecResult result = run(*state);
  if (result.ok()) return result;
  // Hand over what was decoded before the fault: every byte of it is sound.
  if (result.status != CodecStatus::sink_failed && !flush(*state))
    return fail(CodecStatus::sink_failed, "write failed");
  if (result.status == CodecStatus::truncated && state->br.source_failed())
    return fail(CodecStatus::source_failed, "read failed");
  return result;
}

}  // namespace ziplib
