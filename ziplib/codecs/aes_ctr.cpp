#include "ziplib/codecs/aes_ctr.h"

#include <cstring>
#include <limits>

#include "ziplib/codecs/cpu_features.h"
#include "ziplib/common/check.h"

#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
#include <immintrin.h>
#define ZIPLIB_AESNI 1
#else
#define ZIPLIB_AESNI 0
#endif

namespace ziplib {

#if ZIPLIB_AESNI
namespace {

// SubWord of FIPS-197's key expansion, by AESKEYGENASSIST: its lowest word
// is the S-box over each byte of the input's second word.
__attribute__((target("aes,sse4.1"))) std::uint32_t sub_word(std::uint32_t word) {
  return static_cast<std::uint32_t>(_mm_cvtsi128_si32(
      _mm_aeskeygenassist_si128(_mm_set_epi32(0, 0, static_cast<int>(word), 0), 0)));
}

__attribute__((target("aes,sse4.1"))) inline __m128i round_key(const std::uint8_t* keys, int r) {
  return _mm_load_si128(reinterpret_cast<const __m128i*>(keys + 16 * r));
}

__attribute__((target("aes,sse4.1"))) inline __m128i encrypt(__m128i x, const __m128i* keys,
                                                             int rounds) {
  x = _mm_xor_si128(x, keys[0]);
  for (int r = 1; r < rounds; ++r) x = _mm_aesenc_si128(x, keys[r]);
  return _mm_aesenclast_si128(x, keys[rounds]);
}

__attribute__((target("aes,sse4.1"))) inline __m128i load(const std::uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
__attribute__((target("aes,sse4.1"))) inline void store(std::uint8_t* p, __m128i x) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), x);
}

// One block at a time, the counter's carry from the low half to the high
// one included.
__attribute__((target("aes,sse4.1"))) void xor_blocks_one_by_one(const std::uint8_t* round_keys,
                                                                 int rounds, std::uint8_t* data,
                                                                 std::size_t blocks,
                                                                 std::uint64_t& low,
                                                                 std::uint64_t& high) {
  __m128i keys[15] = {};
  for (int r = 0; r <= rounds; ++r) keys[r] = round_key(round_keys, r);
  for (std::size_t b = 0; b < blocks; ++b, data += 16) {
    if (++low == 0) ++high;
    __m128i counter = _mm_set_epi64x(static_cast<long long>(high), static_cast<long long>(low));
    store(data, _mm_xor_si128(load(data), encrypt(counter, keys, rounds)));
  }
}

// Eight blocks at a time, as many as the AES units keep in flight. The
// caller sees to it that the low half does not wrap. The number of rounds is
// a constant and the loops over the eight blocks are unrolled, so that the
// blocks stay in registers through the rounds (with a count known only at
// run time, the compiler keeps them on the stack and loads and stores each
// one every round).
template <int kRounds>
__attribute__((target("aes,sse4.1"))) void xor_blocks_aesni(const std::uint8_t* round_keys,
                                                            std::uint8_t* data, std::size_t blocks,
                                                            std::uint64_t low, std::uint64_t high) {
  __m128i keys[kRounds + 1];
  for (int r = 0; r <= kRounds; ++r) keys[r] = round_key(round_keys, r);
  const __m128i one = _mm_set_epi64x(0, 1);
  __m128i counter = _mm_set_epi64x(static_cast<long long>(high), static_cast<long long>(low));
  for (; blocks >= 8; blocks -= 8, data += 128) {
    __m128i x[8];
#pragma GCC unroll 8
    for (int j = 0; j < 8; ++j) {
      counter = _mm_add_epi64(counter, one);
      x[j] = _mm_xor_si128(counter, keys[0]);
    }
#pragma GCC unroll 14
    for (int r = 1; r < kRounds; ++r) {
#pragma GCC unroll 8
      for (int j = 0; j < 8; ++j) x[j] = _mm_aesenc_si128(x[j], keys[r]);
    }
#pragma GCC unroll 8
    for (int j = 0; j < 8; ++j) {
      x[j] = _mm_aesenclast_si128(x[j], keys[kRounds]);
      store(data + 16 * j, _mm_xor_si128(load(data + 16 * j), x[j]));
    }
  }
  for (; blocks > 0; --blocks, data += 16) {
    counter = _mm_add_epi64(counter, one);
    store(data, _mm_xor_si128(load(data), encrypt(counter, keys, kRounds)));
  }
}

// Thirty-two blocks at a time, four to each of eight 512-bit registers (as
// many as keep the AES units busy), unrolled as xor_blocks_aesni is; the
// last few blocks are AES-NI's. Returns the blocks it did.
template <int kRounds>
__attribute__((target("vaes,avx512f"))) std::size_t xor_blocks_vaes(const std::uint8_t* round_keys,
                                                                    std::uint8_t* data,
                                                                    std::size_t blocks,
                                                                    std::uint64_t low,
                                                                    std::uint64_t high) {
  __m512i keys[kRounds + 1];
  for (int r = 0; r <= kRounds; ++r)
    keys[r] = _mm512_maskz_broadcast_i32x4(
        0xffff, _mm_load_si128(reinterpret_cast<const __m128i*>(round_keys + 16 * r)));
  const long long h = static_cast<long long>(high), l = static_cast<long long>(low);
  __m512i counter = _mm512_set_epi64(h, l + 4, h, l + 3, h, l + 2, h, l + 1);
  const __m512i four = _mm512_set_epi64(0, 4, 0, 4, 0, 4, 0, 4);
  const std::size_t whole = blocks & ~std::size_t{31};
  for (std::size_t done = 0; done < whole; done += 32, data += 512) {
    __m512i x[8];
#pragma GCC unroll 8
    for (int j = 0; j < 8; ++j) {
      x[j] = _mm512_xor_si512(counter, keys[0]);
      counter = _mm512_add_epi64(counter, four);
    }
#pragma GCC unroll 14
    for (int r = 1; r < kRounds; ++r) {
#pragma GCC unroll 8
      for (int j = 0; j < 8; ++j) x[j] = _mm512_aesenc_epi128(x[j], keys[r]);
    }
#pragma GCC unroll 8
    for (int j = 0; j < 8; ++j) {
      x[j] = _mm512_aesenclast_epi128(x[j], keys[kRounds]);
      _mm512_storeu_si512(data + 64 * j, _mm512_xor_si512(_mm512_loadu_si512(data + 64 * j), x[j]));
    }
  }
  return whole;
}

// The kernels for a key's number of rounds (10, 12 or 14).
template <int kRounds>
void xor_blocks_fast(const std::uint8_t* round_keys, std::uint8_t* data, std::size_t blocks,
                     std::uint64_t low, std::uint64_t high) {
  std::size_t done =
      cpu_has_vaes512() ? xor_blocks_vaes<kRounds>(round_keys, data, blocks, low, high) : 0;
  xor_blocks_aesni<kRounds>(round_keys, data + 16 * done, blocks - done, low + done, high);
}

}  // namespace

bool AesCtr::available() { return cpu_has_aesni(); }

AesCtr::AesCtr(std::span<const std::uint8_t> key) {
  TOOLS_CHECK(available() && (key.size() == 16 || key.size() == 24 || key.size() == 32));
  // FIPS-197's key expansion over 32-bit words, each the little-endian
  // reading of four key bytes (so RotWord turns right by a byte, and Rcon
  // goes into the lowest).
  static constexpr std::uint8_t kRcon[10] = {0x01, 0x02, 0x04, 0x08, 0x10,
                                             0x20, 0x40, 0x80, 0x1b, 0x36};
  const std::size_t nk = key.size() / 4;
  rounds_ = static_cast<int>(nk) + 6;
  const std::size_t words = 4 * (static_cast<std::size_t>(rounds_) + 1);
  std::uint32_t w[60];
  std::memcpy(w, key.data(), key.size());
  for (std::size_t i = nk; i < words; ++i) {
    std::uint32_t t = w[i - 1];
    if (i % nk == 0) {
      t = sub_word((t >> 8) | (t << 24)) ^ kRcon[i / nk - 1];
    } else if (nk > 6 && i % nk == 4) {
      t = sub_word(t);
    }
    w[i] = w[i - nk] ^ t;
  }
  std::memcpy(round_keys_, w, 4 * words);
}

void AesCtr::xor_blocks(std::uint8_t* data, std::size_t blocks, std::uint64_t& low,
                        std::uint64_t& high) const {
  if (blocks > std::numeric_limits<std::uint64_t>::max() - low) {
    xor_blocks_one_by_one(round_keys_, rounds_, data, blocks, low, high);
    return;
  }
  switch (rounds_) {
    case 10:
      xor_blocks_fast<10>(round_keys_, data, blocks, low, high);
      break;
    case 12:
      xor_blocks_fast<12>(round_keys_, data, blocks, low, high);
      break;
    default:
      xor_blocks_fast<14>(round_keys_, data, blocks, low, high);
      break;
  }
  low += blocks;
}

__attribute__((target("aes,sse4.1"))) void AesCtr::encrypt_block(
    const std::uint8_t in[kBlockSize], std::uint8_t out[kBlockSize]) const {
  __m128i keys[15] = {};
  for (int r = 0; r <= rounds_; ++r) keys[r] = round_key(round_keys_, r);
  store(out, encrypt(load(in), keys, rounds_));
}

#else

bool AesCtr::available() { return false; }
AesCtr::AesCtr(std::span<const std::uint8_t>) { TOOLS_CHECK(false); }
void AesCtr::xor_blocks(std::uint8_t*, std::size_t, std::uint64_t&, std::uint64_t&) const {
  TOOLS_CHECK(false);
}
void AesCtr::encrypt_block(const std::uint8_t*, std::uint8_t*) const { TOOLS_CHECK(false); }

#endif

}  // namespace ziplib
