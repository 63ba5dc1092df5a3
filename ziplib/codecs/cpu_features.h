// What the processor offers beyond its base instruction set, for the code
// that has a faster form for it. Each answer is worked out once, when first
// asked, and is false on processors and systems where the question has no
// meaning (other than x86).
#pragma once

namespace ziplib {

// The processor has AVX2 and the system saves the 256-bit registers on a
// task switch (XCR0 has the SSE and AVX state bits).
bool cpu_has_avx2();

// The processor has PCLMULQDQ (carry-less multiplication of 64-bit halves)
// and SSE4.1.
bool cpu_has_pclmul();

// The processor has AVX-512 (foundation) with VPCLMULQDQ, and the system
// saves the 512-bit registers (XCR0 has the SSE, AVX and all three AVX-512
// state bits).
bool cpu_has_vpclmul512();

// The processor has the AES instructions (AES-NI) and SSE4.1.
bool cpu_has_aesni();

// The processor has AES-NI, AVX-512 (foundation) and VAES, and the system
// saves the 512-bit registers.
bool cpu_has_vaes512();

}  // namespace ziplib
