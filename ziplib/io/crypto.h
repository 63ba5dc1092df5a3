// The cryptographic primitives WinZip AES needs, from the system's own
// library: OpenSSL's libcrypto on POSIX (crypto_openssl.cpp), CNG
// (bcrypt.dll) on Windows (crypto_win32.cpp). Nothing here knows ZIP; the
// WinZip AES format is built on these in ziplib/codecs/winzip_aes.h.
//
// A failure inside the library (which does not happen with valid keys)
// ends the program through TOOLS_CHECK: none of these take outside input
// other than bytes to work on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace ziplib {

// PBKDF2 with HMAC-SHA1 (RFC 8018): fills `out` with key material derived
// from the password and salt.
void pbkdf2_hmac_sha1(std::span<const std::uint8_t> password, std::span<const std::uint8_t> salt,
                      unsigned iterations, std::span<std::uint8_t> out);

// AES encryption of whole 16-byte blocks, each on its own (ECB), under a
// 16-, 24- or 32-byte key: what counter mode is built from.
class AesBlockCipher {
 public:
  static constexpr std::size_t kBlockSize = 16;

  explicit AesBlockCipher(std::span<const std::uint8_t> key);
  ~AesBlockCipher();
  AesBlockCipher(const AesBlockCipher&) = delete;
  AesBlockCipher& operator=(const AesBlockCipher&) = delete;

  // Encrypts `size` bytes (a multiple of kBlockSize) from in to out.
  void encrypt_blocks(const std::uint8_t* in, std::uint8_t* out, std::size_t size);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// HMAC-SHA1 (RFC 2104) over bytes given in pieces.
class HmacSha1 {
 public:
  static constexpr std::size_t kDigestSize = 20;

  explicit HmacSha1(std::span<const std::uint8_t> key);
  ~HmacSha1();
  HmacSha1(const HmacSha1&) = delete;
  HmacSha1& operator=(const HmacSha1&) = delete;

  void update(const std::uint8_t* data, std::size_t size);
  // The digest of everything given; the object is not used after.
  void finish(std::uint8_t (&digest)[kDigestSize]);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Whether two byte strings of the same length are equal, in a time that does
// not depend on where they differ.
bool equal_in_constant_time(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b);

}  // namespace ziplib
