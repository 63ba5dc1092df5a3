#include "ziplib/codecs/cpu_features.h"

#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
#include <cpuid.h>
#define ZIPLIB_CPUID 1
#else
#define ZIPLIB_CPUID 0
#endif

namespace ziplib {

namespace {

#if ZIPLIB_CPUID
// Asked of the processor itself (cpuid leaves 1 and 7, then XCR0), not with
// GCC's __builtin_cpu_supports: that links in a start-up routine that
// questions the processor on every run of every program, some 40
// microseconds in a virtual machine, where each question traps to the host.
bool ask_avx2() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (__get_cpuid(1, &a, &b, &c, &d) == 0 || (c & bit_OSXSAVE) == 0 || (c & bit_AVX) == 0)
    return false;
  // XCR0 bits 1 and 2: the system saves the SSE and the AVX state.
  unsigned xcr0_low = 0, xcr0_high = 0;
  __asm__("xgetbv" : "=a"(xcr0_low), "=d"(xcr0_high) : "c"(0));
  if ((xcr0_low & 6) != 6) return false;
  return __get_cpuid_count(7, 0, &a, &b, &c, &d) != 0 && (b & bit_AVX2) != 0;
}

bool ask_pclmul() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  return __get_cpuid(1, &a, &b, &c, &d) != 0 && (c & bit_PCLMUL) != 0 && (c & bit_SSE4_1) != 0;
}

bool ask_vpclmul512() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (!ask_pclmul() || __get_cpuid(1, &a, &b, &c, &d) == 0 || (c & bit_OSXSAVE) == 0) return false;
  // XCR0 bits 1, 2 and 5-7: SSE, AVX, the opmask and both halves of the
  // 512-bit state.
  unsigned xcr0_low = 0, xcr0_high = 0;
  __asm__("xgetbv" : "=a"(xcr0_low), "=d"(xcr0_high) : "c"(0));
  if ((xcr0_low & 0xe6) != 0xe6) return false;
  return __get_cpuid_count(7, 0, &a, &b, &c, &d) != 0 && (b & bit_AVX512F) != 0 &&
         (c & bit_VPCLMULQDQ) != 0;
}

bool ask_aesni() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  return __get_cpuid(1, &a, &b, &c, &d) != 0 && (c & bit_AES) != 0 && (c & bit_SSE4_1) != 0;
}

bool ask_vaes512() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (!ask_aesni() || __get_cpuid(1, &a, &b, &c, &d) == 0 || (c & bit_OSXSAVE) == 0) return false;
  unsigned xcr0_low = 0, xcr0_high = 0;
  __asm__("xgetbv" : "=a"(xcr0_low), "=d"(xcr0_high) : "c"(0));
  if ((xcr0_low & 0xe6) != 0xe6) return false;
  return __get_cpuid_count(7, 0, &a, &b, &c, &d) != 0 && (b & bit_AVX512F) != 0 &&
         (c & bit_VAES) != 0;
}
#else
bool ask_avx2() { return false; }
bool ask_aesni() { return false; }
bool ask_vaes512() { return false; }
bool ask_pclmul() { return false; }
bool ask_vpclmul512() { return false; }
#endif

}  // namespace

bool cpu_has_avx2() {
  static const bool have = ask_avx2();
  return have;
}

bool cpu_has_pclmul() {
  static const bool have = ask_pclmul();
  return have;
}

bool cpu_has_vpclmul512() {
  static const bool have = ask_vpclmul512();
  return have;
}

bool cpu_has_aesni() {
  static const bool have = ask_aesni();
  return have;
}

bool cpu_has_vaes512() {
  static const bool have = ask_vaes512();
  return have;
}

}  // namespace ziplib
