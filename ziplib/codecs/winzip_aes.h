// WinZip AES encryption (AE-1 and AE-2), as WinZip's public note on it
// describes it.
//
// An encrypted member's data is, in order:
//
//   salt       8, 12 or 16 bytes (AES-128, -192, -256: half the key's size)
//   verifier   2 bytes
//   payload    the compressed data, encrypted
//   MAC        10 bytes: HMAC-SHA1 over the encrypted payload, cut short
//
// PBKDF2-HMAC-SHA1 with 1000 iterations turns the password and the salt
// into the AES key, then a key of the same size for the MAC, then the 2
// bytes the verifier must equal. The payload is AES in counter mode with
// a 16-byte little-endian counter that starts at 1. The verifier refuses
// all but one in 65536 wrong passwords; the MAC catches the rest, and any
// damage to the payload.
//
// The ZIP side (the 0x9901 extra field that says a member is encrypted so,
// AE-1's CRC against AE-2's none) is the member reader's; this is the
// cipher alone, over a Source that yields the member's data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "ziplib/codecs/aes_ctr.h"
#include "ziplib/codecs/codec.h"
#include "ziplib/io/crypto.h"

namespace ziplib {

inline constexpr std::size_t kWinZipAesVerifierSize = 2;
inline constexpr std::size_t kWinZipAesMacSize = 10;
inline constexpr unsigned kWinZipAesIterations = 1000;

// Key strengths as the 0x9901 field numbers them: 1, 2, 3 for 128-, 192-
// and 256-bit keys.
inline constexpr bool winzip_aes_strength_valid(int strength) {
  return strength >= 1 && strength <= 3;
}
inline constexpr std::size_t winzip_aes_key_size(int strength) {
  return 8 * static_cast<std::size_t>(strength + 1);
}
inline constexpr std::size_t winzip_aes_salt_size(int strength) {
  return winzip_aes_key_size(strength) / 2;
}
// The bytes of a member's data around its payload: salt, verifier, MAC.
inline constexpr std::size_t winzip_aes_overhead(int strength) {
  return winzip_aes_salt_size(strength) + kWinZipAesVerifierSize + kWinZipAesMacSize;
}

// What PBKDF2 makes of a password and a salt.
struct WinZipAesKeys {
  std::vector<std::uint8_t> aes_key, mac_key;
  std::uint8_t verifier[kWinZipAesVerifierSize] = {0, 0};
};
WinZipAesKeys winzip_aes_keys(std::string_view password, std::span<const std::uint8_t> salt,
                              int strength);

enum class WinZipAesStatus {
  ok,
  wrong_password,  // the verifier refuses the password
  truncated,       // the data is too short for salt, verifier and MAC
  source_failed,   // the Source below failed
  auth_failed,     // the MAC differs: damaged data, or a wrong password the verifier let by
};

// A Source that decrypts a member's data. start() reads the salt and the
// verifier and checks the password; read() then yields the decrypted
// payload (never the MAC); finish(), once the decoder is done, reads what
// the decoder left of the payload and the MAC, and checks the MAC.
class WinZipAesSource : public Source {
 public:
  // `inner` yields the member's data, `data_size` bytes of it.
  WinZipAesSource(Source& inner, std::uint64_t data_size, int strength);
  ~WinZipAesSource() override;

  WinZipAesStatus start(std::string_view password);
  std::size_t read(std::uint8_t* buf, std::size_t capacity) override;
  bool failed() const override { return inner_.failed(); }
  WinZipAesStatus finish();

 private:
  bool read_exactly(std::uint8_t* buf, std::size_t size, WinZipAesStatus* status);
  void next_keystream();
  void decrypt(std::uint8_t* data, std::size_t size);

  Source& inner_;
  const std::uint64_t data_size_;
  const int strength_;
  std::uint64_t payload_left_ = 0;
  // Counter mode on the processor's AES instructions where it has them
  // (whole blocks in one pass); else on the library's block cipher.
  std::unique_ptr<AesCtr> ctr_;
  std::unique_ptr<AesBlockCipher> cipher_;
  std::unique_ptr<HmacSha1> mac_;
  // The library's counter mode: the counter blocks of a stretch of the
  // payload, encrypted in one call (the fewer calls, the better under wine,
  // whose CNG pays for each). With ctr_, a block at a time for the ends of
  // reads that stop inside a block.
  static constexpr std::size_t kKeystreamBytes = 1 << 16;
  std::uint64_t counter_low_ = 0, counter_high_ = 0;  // the counter's two halves
  std::unique_ptr<std::uint8_t[]> keystream_;
  std::size_t keystream_size_ = kKeystreamBytes;  // the bytes of keystream_ made
  std::size_t keystream_pos_ = kKeystreamBytes;
};

}  // namespace ziplib
