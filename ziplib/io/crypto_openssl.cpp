// SHA-1 through libcrypto's low-level context (SHA_CTX), which OpenSSL 3
// marks deprecated in favour of EVP: HMAC keeps the hash's state after the
// key's inner and outer blocks and starts each message from a copy of it,
// which EVP's HMAC does not offer. PBKDF2 makes 4000 short HMACs for each
// WinZip AES-256 member, and through EVP each of them costs more in copying
// and clearing contexts than in hashing. This file alone uses the
// deprecated calls.
#define OPENSSL_SUPPRESS_DEPRECATED 1

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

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

// HMAC-SHA1's two hash states after the key's blocks (RFC 2104): the inner
// one after the key XOR ipad, the outer one after the key XOR opad. Every
// message under the key starts from copies of them.
struct HmacKey {
  SHA_CTX inner, outer;

  explicit HmacKey(std::span<const std::uint8_t> key) {
    std::uint8_t block[SHA_CBLOCK] = {};
    if (key.size() > SHA_CBLOCK) {
      SHA_CTX hashed;
      require(SHA1_Init(&hashed) == 1, "SHA1_Init");
      require(SHA1_Update(&hashed, key.data(), key.size()) == 1, "SHA1_Update");
      require(SHA1_Final(block, &hashed) == 1, "SHA1_Final");
      OPENSSL_cleanse(&hashed, sizeof hashed);
    } else if (!key.empty()) {
      std::memcpy(block, key.data(), key.size());
    }
    start(inner, block, 0x36);
    start(outer, block, 0x36 ^ 0x5c);  // block holds the key XOR ipad by now
    OPENSSL_cleanse(block, sizeof block);
  }
  ~HmacKey() { OPENSSL_cleanse(this, sizeof *this); }
  HmacKey(const HmacKey&) = delete;
  HmacKey& operator=(const HmacKey&) = delete;

  // The outer hash over the inner one's digest: the MAC.
  void finish(SHA_CTX& message, std::uint8_t (&digest)[SHA_DIGEST_LENGTH]) const {
    require(SHA1_Final(digest, &message) == 1, "SHA1_Final");
    SHA_CTX out = outer;
    require(SHA1_Update(&out, digest, SHA_DIGEST_LENGTH) == 1, "SHA1_Update");
    require(SHA1_Final(digest, &out) == 1, "SHA1_Final");
  }

 private:
  // XORs the pad into the block and hashes it.
  static void start(SHA_CTX& ctx, std::uint8_t (&block)[SHA_CBLOCK], std::uint8_t pad) {
    for (std::uint8_t& b : block) b ^= pad;
    require(SHA1_Init(&ctx) == 1, "SHA1_Init");
    require(SHA1_Update(&ctx, block, sizeof block) == 1, "SHA1_Update");
  }
};

}  // namespace

void pbkdf2_hmac_sha1(std::span<const std::uint8_t> password, std::span<const std::uint8_t> salt,
                      unsigned iterations, std::span<std::uint8_t> out) {
  require(iterations >= 1, "at least one iteration");
  const HmacKey key(password);
  // Block i of the output (from 1): U1 = HMAC(salt || i, big-endian),
  // U(n+1) = HMAC(U(n)), and the block is the XOR of U1 up to U(iterations).
  for (std::uint32_t index = 1; !out.empty(); ++index) {
    const std::uint8_t counter[4] = {
        static_cast<std::uint8_t>(index >> 24), static_cast<std::uint8_t>(index >> 16),
        static_cast<std::uint8_t>(index >> 8), static_cast<std::uint8_t>(index)};
    std::uint8_t u[SHA_DIGEST_LENGTH], sum[SHA_DIGEST_LENGTH];
    SHA_CTX message = key.inner;
    require(SHA1_Update(&message, salt.data(), salt.size()) == 1, "SHA1_Update");
    require(SHA1_Update(&message, counter, sizeof counter) == 1, "SHA1_Update");
    key.finish(message, u);
    std::memcpy(sum, u, sizeof u);
    for (unsigned n = 1; n < iterations; ++n) {
      message = key.inner;
      require(SHA1_Update(&message, u, sizeof u) == 1, "SHA1_Update");
      key.finish(message, u);
      for (std::size_t i = 0; i < sizeof u; ++i) sum[i] ^= u[i];
    }
    const std::size_t take = std::min(out.size(), sizeof sum);
    std::memcpy(out.data(), sum, take);
    out = out.subspan(take);
    OPENSSL_cleanse(&message, sizeof message);
    OPENSSL_cleanse(u, sizeof u);
    OPENSSL_cleanse(sum, sizeof sum);
  }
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
  explicit State(std::span<const std::uint8_t> key) : key(key), message(this->key.inner) {}
  ~State() { OPENSSL_cleanse(&message, sizeof message); }
  HmacKey key;
  SHA_CTX message;
};

HmacSha1::HmacSha1(std::span<const std::uint8_t> key) : state_(new State(key)) {}

HmacSha1::~HmacSha1() = default;

void HmacSha1::update(const std::uint8_t* data, std::size_t size) {
  if (size != 0) require(SHA1_Update(&state_->message, data, size) == 1, "SHA1_Update");
}

void HmacSha1::finish(std::uint8_t (&digest)[kDigestSize]) {
  static_assert(kDigestSize == SHA_DIGEST_LENGTH);
  state_->key.finish(state_->message, digest);
}

bool equal_in_constant_time(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  require(a.size() == b.size(), "strings of one length");
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace ziplib
