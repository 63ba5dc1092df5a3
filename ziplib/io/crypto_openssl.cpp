#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include "ziplib/io/crypto.h"

namespace ziplib {
namespace {

// libcrypto fails on these calls only when it cannot work at all (no
// memory, a build without SHA-1 or AES): nothing a caller could mend.
void require(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "libcrypto failed: %s\n", what);
  std::abort();
}

// libcrypto set up once, before its first use, without its configuration
// file: reading and parsing openssl.cnf (and the providers it may name) is
// most of what a small member costs, and nothing here needs what it sets.
void set_up() {
  static const bool ready = OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr) == 1;
  require(ready, "OPENSSL_init_crypto");
}

// SHA-1 and HMAC fetched from the default provider once, not on each use.
const EVP_MD* sha1() {
  set_up();
  static EVP_MD* const md = EVP_MD_fetch(nullptr, "SHA1", nullptr);
  require(md != nullptr, "EVP_MD_fetch SHA1");
  return md;
}

EVP_MAC* hmac() {
  set_up();
  static EVP_MAC* const mac = EVP_MAC_fetch(nullptr, OSSL_MAC_NAME_HMAC, nullptr);
  require(mac != nullptr, "EVP_MAC_fetch HMAC");
  return mac;
}

}  // namespace

void pbkdf2_hmac_sha1(std::span<const std::uint8_t> password, std::span<const std::uint8_t> salt,
                      unsigned iterations, std::span<std::uint8_t> out) {
  require(password.size() <= INT_MAX && salt.size() <= INT_MAX && out.size() <= INT_MAX &&
              iterations <= INT_MAX,
          "sizes that fit an int");
  // OpenSSL takes a null password pointer for "none"; an empty one is
  // still a password of length 0.
  static const char kEmpty[1] = {0};
  const char* pass = password.empty() ? kEmpty : reinterpret_cast<const char*>(password.data());
  int ok = PKCS5_PBKDF2_HMAC(pass, static_cast<int>(password.size()), salt.data(),
                             static_cast<int>(salt.size()), static_cast<int>(iterations), sha1(),
                             static_cast<int>(out.size()), out.data());
  require(ok == 1, "PKCS5_PBKDF2_HMAC");
}

struct AesBlockCipher::State {
  EVP_CIPHER_CTX* ctx = nullptr;
  ~State() { EVP_CIPHER_CTX_free(ctx); }
};

AesBlockCipher::AesBlockCipher(std::span<const std::uint8_t> key) : state_(new State) {
  set_up();
  const EVP_CIPHER* cipher = key.size() == 16   ? EVP_aes_128_ecb()
                             : key.size() == 24 ? EVP_aes_192_ecb()
                                                : EVP_aes_256_ecb();
  require(key.size() == 16 || key.size() == 24 || key.size() == 32,
          "an AES key of 16, 24 or 32 bytes");
  state_->ctx = EVP_CIPHER_CTX_new();
  require(state_->ctx != nullptr, "context");
  require(EVP_EncryptInit_ex(state_->ctx, cipher, nullptr, key.data(), nullptr) == 1,
          "EVP_EncryptInit_ex");
  require(EVP_CIPHER_CTX_set_padding(state_->ctx, 0) == 1, "EVP_CIPHER_CTX_set_padding");
}

AesBlockCipher::~AesBlockCipher() = default;

void AesBlockCipher::encrypt_blocks(const std::uint8_t* in, std::uint8_t* out, std::size_t size) {
  require(size % kBlockSize == 0, "whole blocks");
  while (size > 0) {
    int chunk = static_cast<int>(std::min<std::size_t>(size, 1u << 20));
    int written = 0;
    require(EVP_EncryptUpdate(state_->ctx, out, &written, in, chunk) == 1 && written == chunk,
            "EVP_EncryptUpdate");
    in += chunk;
    out += chunk;
    size -= static_cast<std::size_t>(chunk);
  }
}

struct HmacSha1::State {
  EVP_MAC_CTX* ctx = nullptr;
  ~State() { EVP_MAC_CTX_free(ctx); }
};

HmacSha1::HmacSha1(std::span<const std::uint8_t> key) : state_(new State) {
  state_->ctx = EVP_MAC_CTX_new(hmac());
  require(state_->ctx != nullptr, "context");
  char digest[] = "SHA1";
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
      OSSL_PARAM_construct_end(),
  };
  require(EVP_MAC_init(state_->ctx, key.data(), key.size(), params) == 1, "EVP_MAC_init");
}

HmacSha1::~HmacSha1() = default;

void HmacSha1::update(const std::uint8_t* data, std::size_t size) {
  if (size != 0) require(EVP_MAC_update(state_->ctx, data, size) == 1, "EVP_MAC_update");
}

void HmacSha1::finish(std::uint8_t (&digest)[kDigestSize]) {
  std::size_t length = 0;
  require(EVP_MAC_final(state_->ctx, digest, &length, kDigestSize) == 1 && length == kDigestSize,
          "EVP_MAC_final");
}

bool equal_in_constant_time(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  require(a.size() == b.size(), "strings of one length");
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace ziplib
