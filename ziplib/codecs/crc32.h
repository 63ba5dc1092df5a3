// CRC-32 with the ZIP polynomial, as zlib's crc32_z() computes it (the same
// pre- and post-inversion: crc32_update(0, ...) starts a sum, and a sum is
// continued by passing it back in). On x86 processors with carry-less
// multiplication it folds 64 bytes at a time with PCLMULQDQ, or 256 bytes at
// a time with VPCLMULQDQ on AVX-512; elsewhere, and for short data, it is
// zlib's.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ziplib {

std::uint32_t crc32_update(std::uint32_t crc, const std::uint8_t* data, std::size_t size);

// The forms crc32_update() chooses between, for the tests that hold each to
// zlib's result. Each takes any size; call one only where its cpu_has_*()
// answers true.
namespace crc32_forms {
std::uint32_t pclmul(std::uint32_t crc, const std::uint8_t* data, std::size_t size);
std::uint32_t vpclmul512(std::uint32_t crc, const std::uint8_t* data, std::size_t size);
}  // namespace crc32_forms

}  // namespace ziplib
