// AES in counter mode on the processor's own AES instructions (AES-NI, and
// VAES over 512-bit registers where the processor has it): the keystream is
// made and XORed into the data in one pass, in registers. WinZip AES uses it
// in place of the system library's AES where the processor allows
// (AesCtr::available()); the library stays the fallback.
//
// The counter is WinZip's: 16 bytes, little-endian, its low and high 64-bit
// halves held apart, stepped up by one before each block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace ziplib {

class AesCtr {
 public:
  static constexpr std::size_t kBlockSize = 16;

  // The processor has the AES instructions (and the system is x86).
  static bool available();

  // A 16-, 24- or 32-byte key; only when available().
  explicit AesCtr(std::span<const std::uint8_t> key);

  // XORs the keystream of `blocks` whole blocks into data: each block's
  // counter is (high, low) stepped up by one, and the two halves are left at
  // the last block's counter.
  void xor_blocks(std::uint8_t* data, std::size_t blocks, std::uint64_t& low,
                  std::uint64_t& high) const;

  // The encryption of one block under the key (what FIPS-197 tabulates).
  void encrypt_block(const std::uint8_t in[kBlockSize], std::uint8_t out[kBlockSize]) const;

 private:
  int rounds_ = 0;
  alignas(16) std::uint8_t round_keys_[15 * kBlockSize] = {};
};

}  // namespace ziplib
