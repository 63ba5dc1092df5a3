#include "ziplib/codecs/crc32.h"

#include <zlib.h>

#include "ziplib/codecs/cpu_features.h"

#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
#include <immintrin.h>
#define ZIPLIB_CLMUL 1
#else
#define ZIPLIB_CLMUL 0
#endif

namespace ziplib {

namespace {

std::uint32_t with_zlib(std::uint32_t crc, const std::uint8_t* data, std::size_t size) {
  return static_cast<std::uint32_t>(crc32_z(crc, data, size));
}

#if ZIPLIB_CLMUL

// Folding: a 128-bit block of the message, read as a polynomial with its
// first bit the highest power (the CRC is bit-reflected), is carried forward
// over D bits of later message by multiplying its low half by x^(D+32) and
// its high half by x^(D-32), both reduced modulo the polynomial, then added
// to the block D bits on. What remains at the end is one block, whose CRC
// from a zero register equals that of everything folded into it. The
// constants are those powers, bit-reflected into 33 bits.
constexpr std::uint64_t power_of_x(int exponent) {
  std::uint64_t r = 1;
  for (int i = 0; i < exponent; ++i) {
    r <<= 1;
    if ((r >> 32) & 1) r ^= 0x104c11db7;
  }
  std::uint64_t reflected = 0;
  for (int i = 0; i < 32; ++i)
    if ((r >> i) & 1) reflected |= std::uint64_t{1} << (31 - i);
  return reflected << 1;
}
// The constants Intel's paper on CRC folding gives for 512 and 128 bits.
static_assert(power_of_x(512 + 32) == 0x154442bd4 && power_of_x(512 - 32) == 0x1c6e41596);
static_assert(power_of_x(128 + 32) == 0x1751997d0 && power_of_x(128 - 32) == 0x0ccaa009e);

// The final block of 16 bytes and the bytes after it, with zlib: its sum
// from a zero register is the sum that zlib starts with all ones, inverted.
std::uint32_t finish(const std::uint8_t block[16], const std::uint8_t* rest, std::size_t size) {
  std::uint32_t crc = with_zlib(0xffffffff, block, 16);
  return with_zlib(crc, rest, size);
}

__attribute__((target("pclmul,sse4.1"))) inline __m128i fold_constants(int bits) {
  return _mm_set_epi64x(static_cast<long long>(power_of_x(bits - 32)),
                        static_cast<long long>(power_of_x(bits + 32)));
}

__attribute__((target("pclmul,sse4.1"))) inline __m128i fold(__m128i x, __m128i k, __m128i next) {
  __m128i low = _mm_clmulepi64_si128(x, k, 0x00);
  __m128i high = _mm_clmulepi64_si128(x, k, 0x11);
  return _mm_xor_si128(_mm_xor_si128(low, high), next);
}

__attribute__((target("pclmul,sse4.1"))) inline __m128i load(const std::uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// From one block in `x` (with bytes still to come from `p`), folding 16
// bytes at a time, then zlib for the last few.
__attribute__((target("pclmul,sse4.1"))) std::uint32_t fold_tail(__m128i x, const std::uint8_t* p,
                                                                 std::size_t size) {
  const __m128i k1 = fold_constants(128);
  for (; size >= 16; p += 16, size -= 16) x = fold(x, k1, load(p));
  alignas(16) std::uint8_t block[16];
  _mm_store_si128(reinterpret_cast<__m128i*>(block), x);
  return finish(block, p, size);
}

// Four blocks at a time: four chains of multiplications in flight.
__attribute__((target("pclmul,sse4.1"))) std::uint32_t with_pclmul(std::uint32_t crc,
                                                                   const std::uint8_t* p,
                                                                   std::size_t size) {
  if (size < 64) return with_zlib(crc, p, size);
  __m128i x0 = _mm_xor_si128(load(p), _mm_cvtsi32_si128(static_cast<int>(~crc)));
  __m128i x1 = load(p + 16), x2 = load(p + 32), x3 = load(p + 48);
  p += 64;
  size -= 64;
  const __m128i k4 = fold_constants(512);
  for (; size >= 64; p += 64, size -= 64) {
    x0 = fold(x0, k4, load(p));
    x1 = fold(x1, k4, load(p + 16));
    x2 = fold(x2, k4, load(p + 32));
    x3 = fold(x3, k4, load(p + 48));
  }
  const __m128i k1 = fold_constants(128);
  x1 = fold(x0, k1, x1);
  x2 = fold(x1, k1, x2);
  x3 = fold(x2, k1, x3);
  return fold_tail(x3, p, size);
}

#define ZIPLIB_TARGET_512 __attribute__((target("avx512f,vpclmulqdq,pclmul,sse4.1")))

// (Built from halves, not broadcast from the 128-bit form: GCC 12 warns that
// _mm512_broadcast_i32x4's unused input may be uninitialized.)
ZIPLIB_TARGET_512 inline __m512i fold_constants_512(int bits) {
  const auto low = static_cast<long long>(power_of_x(bits + 32));
  const auto high = static_cast<long long>(power_of_x(bits - 32));
  return _mm512_set_epi64(high, low, high, low, high, low, high, low);
}

ZIPLIB_TARGET_512 inline __m512i fold_512(__m512i x, __m512i k, __m512i next) {
  __m512i low = _mm512_clmulepi64_epi128(x, k, 0x00);
  __m512i high = _mm512_clmulepi64_epi128(x, k, 0x11);
  return _mm512_ternarylogic_epi64(low, high, next, 0x96);  // low ^ high ^ next
}

ZIPLIB_TARGET_512 inline __m512i load_512(const std::uint8_t* p) { return _mm512_loadu_si512(p); }

// Sixteen blocks at a time, in four registers of four.
ZIPLIB_TARGET_512 std::uint32_t with_vpclmul512(std::uint32_t crc, const std::uint8_t* p,
                                                std::size_t size) {
  if (size < 256) return with_pclmul(crc, p, size);
  __m512i x0 = _mm512_xor_si512(load_512(p),
                                _mm512_zextsi128_si512(_mm_cvtsi32_si128(static_cast<int>(~crc))));
  __m512i x1 = load_512(p + 64), x2 = load_512(p + 128), x3 = load_512(p + 192);
  p += 256;
  size -= 256;
  const __m512i k16 = fold_constants_512(2048);
  for (; size >= 256; p += 256, size -= 256) {
    x0 = fold_512(x0, k16, load_512(p));
    x1 = fold_512(x1, k16, load_512(p + 64));
    x2 = fold_512(x2, k16, load_512(p + 128));
    x3 = fold_512(x3, k16, load_512(p + 192));
  }
  const __m512i k4 = fold_constants_512(512);
  x1 = fold_512(x0, k4, x1);
  x2 = fold_512(x1, k4, x2);
  x3 = fold_512(x2, k4, x3);
  for (; size >= 64; p += 64, size -= 64) x3 = fold_512(x3, k4, load_512(p));
  // The four blocks of the last register into its last one: each carried
  // over the blocks after it. (Through memory, as GCC 12 warns about
  // _mm512_extracti32x4_epi32 as about the broadcast above.)
  alignas(64) __m128i blocks[4];
  _mm512_store_si512(blocks, x3);
  __m128i x = fold(blocks[0], fold_constants(384), blocks[3]);
  x = fold(blocks[1], fold_constants(256), x);
  x = fold(blocks[2], fold_constants(128), x);
  return fold_tail(x, p, size);
}

#endif  // ZIPLIB_CLMUL

}  // namespace

std::uint32_t crc32_update(std::uint32_t crc, const std::uint8_t* data, std::size_t size) {
#if ZIPLIB_CLMUL
  if (size >= 256 && cpu_has_vpclmul512()) return with_vpclmul512(crc, data, size);
  if (size >= 64 && cpu_has_pclmul()) return with_pclmul(crc, data, size);
#endif
  return with_zlib(crc, data, size);
}

namespace crc32_forms {

std::uint32_t pclmul(std::uint32_t crc, const std::uint8_t* data, std::size_t size) {
#if ZIPLIB_CLMUL
  return with_pclmul(crc, data, size);
#else
  return with_zlib(crc, data, size);
#endif
}

std::uint32_t vpclmul512(std::uint32_t crc, const std::uint8_t* data, std::size_t size) {
#if ZIPLIB_CLMUL
  return with_vpclmul512(crc, data, size);
#else
  return with_zlib(crc, data, size);
#endif
}

}  // namespace crc32_forms

}  // namespace ziplib
