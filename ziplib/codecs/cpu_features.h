// What the processor offers beyond its base instruction set, for the code
// that has a faster form for it. Each answer is worked out once, when first
// asked, and is false on processors and systems where the question has no
// meaning (other than x86).
#pragma once

namespace ziplib {

// The processor has AVX2 and the system saves the 256-bit registers on a
// task switch (XCR0 has the SSE and AVX state bits).
bool cpu_has_avx2();

}  // namespace ziplib
