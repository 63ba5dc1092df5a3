// CNG, the cryptography of Windows itself (bcrypt.dll): nothing to ship
// beside the programs.
#include <windows.h>
// windows.h first: bcrypt.h needs its types.
#include <bcrypt.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ziplib/io/crypto.h"

namespace ziplib {
namespace {

// CNG fails on these calls only when it cannot work at all (no memory, a
// system without the algorithm): nothing a caller could mend.
void require(NTSTATUS status, const char* what) {
  if (BCRYPT_SUCCESS(status)) return;
  std::fprintf(stderr, "CNG failed: %s (status 0x%08lx)\n", what,
               static_cast<unsigned long>(status));
  std::abort();
}

// What this file asks of its callers (sizes CNG can take).
void expect(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "crypto: expected %s\n", what);
  std::abort();
}

ULONG ulong_size(std::size_t size) {
  expect(size <= ULONG_MAX, "a size that fits a ULONG");
  return static_cast<ULONG>(size);
}

// An algorithm provider, opened once per process and kept open; with a
// chaining mode for a block cipher.
class Provider {
 public:
  Provider(const wchar_t* algorithm, ULONG flags, const wchar_t* chaining = nullptr) {
    require(BCryptOpenAlgorithmProvider(&handle_, algorithm, nullptr, flags),
            "BCryptOpenAlgorithmProvider");
    if (chaining) {
      std::wstring mode(chaining);
      require(
          BCryptSetProperty(handle_, BCRYPT_CHAINING_MODE, reinterpret_cast<PUCHAR>(mode.data()),
                            ulong_size((mode.size() + 1) * sizeof(wchar_t)), 0),
          "BCryptSetProperty");
    }
  }
  ~Provider() { BCryptCloseAlgorithmProvider(handle_, 0); }
  Provider(const Provider&) = delete;
  Provider& operator=(const Provider&) = delete;
  BCRYPT_ALG_HANDLE get() const { return handle_; }

 private:
  BCRYPT_ALG_HANDLE handle_ = nullptr;
};

BCRYPT_ALG_HANDLE hmac_sha1() {
  static const Provider provider(BCRYPT_SHA1_ALGORITHM, BCRYPT_ALG_HANDLE_HMAC_FLAG);
  return provider.get();
}

BCRYPT_ALG_HANDLE aes_ecb() {
  static const Provider provider(BCRYPT_AES_ALGORITHM, 0, BCRYPT_CHAIN_MODE_ECB);
  return provider.get();
}

}  // namespace

void pbkdf2_hmac_sha1(std::span<const std::uint8_t> password, std::span<const std::uint8_t> salt,
                      unsigned iterations, std::span<std::uint8_t> out) {
  // CNG reads the password and salt but does not promise so in its types.
  std::vector<UCHAR> pass(password.begin(), password.end()), s(salt.begin(), salt.end());
  require(BCryptDeriveKeyPBKDF2(hmac_sha1(), pass.empty() ? nullptr : pass.data(),
                                ulong_size(pass.size()), s.empty() ? nullptr : s.data(),
                                ulong_size(s.size()), iterations, out.data(),
                                ulong_size(out.size()), 0),
          "BCryptDeriveKeyPBKDF2");
}

struct AesBlockCipher::State {
  BCRYPT_KEY_HANDLE key = nullptr;
  ~State() {
    if (key) BCryptDestroyKey(key);
  }
};

AesBlockCipher::AesBlockCipher(std::span<const std::uint8_t> key) : state_(new State) {
  expect(key.size() == 16 || key.size() == 24 || key.size() == 32,
         "an AES key of 16, 24 or 32 bytes");
  std::vector<UCHAR> secret(key.begin(), key.end());
  require(BCryptGenerateSymmetricKey(aes_ecb(), &state_->key, nullptr, 0, secret.data(),
                                     ulong_size(secret.size()), 0),
          "BCryptGenerateSymmetricKey");
}

AesBlockCipher::~AesBlockCipher() = default;

void AesBlockCipher::encrypt_blocks(const std::uint8_t* in, std::uint8_t* out, std::size_t size) {
  expect(size % kBlockSize == 0, "whole blocks");
  while (size > 0) {
    ULONG chunk = static_cast<ULONG>(std::min<std::size_t>(size, 1u << 20));
    ULONG written = 0;
    require(BCryptEncrypt(state_->key, const_cast<PUCHAR>(in), chunk, nullptr, nullptr, 0, out,
                          chunk, &written, 0),
            "BCryptEncrypt");
    expect(written == chunk, "BCryptEncrypt to encrypt every byte");
    in += chunk;
    out += chunk;
    size -= chunk;
  }
}

struct HmacSha1::State {
  BCRYPT_HASH_HANDLE hash = nullptr;
  ~State() {
    if (hash) BCryptDestroyHash(hash);
  }
};

HmacSha1::HmacSha1(std::span<const std::uint8_t> key) : state_(new State) {
  std::vector<UCHAR> secret(key.begin(), key.end());
  require(BCryptCreateHash(hmac_sha1(), &state_->hash, nullptr, 0,
                           secret.empty() ? nullptr : secret.data(), ulong_size(secret.size()), 0),
          "BCryptCreateHash");
}

HmacSha1::~HmacSha1() = default;

void HmacSha1::update(const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    ULONG chunk = static_cast<ULONG>(std::min<std::size_t>(size, 1u << 30));
    require(BCryptHashData(state_->hash, const_cast<PUCHAR>(data), chunk, 0), "BCryptHashData");
    data += chunk;
    size -= chunk;
  }
}

void HmacSha1::finish(std::uint8_t (&digest)[kDigestSize]) {
  require(BCryptFinishHash(state_->hash, digest, kDigestSize, 0), "BCryptFinishHash");
}

bool equal_in_constant_time(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  expect(a.size() == b.size(), "strings of one length");
  // The volatile accumulator keeps the compiler from stopping at the first
  // difference.
  volatile std::uint8_t difference = 0;
  for (std::size_t i = 0; i < a.size(); ++i) difference = difference | (a[i] ^ b[i]);
  return difference == 0;
}

}  // namespace ziplib
