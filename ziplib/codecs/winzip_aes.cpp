#include "ziplib/codecs/winzip_aes.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "ziplib/common/check.h"

namespace ziplib {

WinZipAesKeys winzip_aes_keys(std::string_view password, std::span<const std::uint8_t> salt,
                              int strength) {
  TOOLS_CHECK(winzip_aes_strength_valid(strength) && salt.size() == winzip_aes_salt_size(strength));
  const std::size_t key_size = winzip_aes_key_size(strength);
  std::vector<std::uint8_t> derived(2 * key_size + kWinZipAesVerifierSize);
  pbkdf2_hmac_sha1({reinterpret_cast<const std::uint8_t*>(password.data()), password.size()}, salt,
                   kWinZipAesIterations, derived);
  WinZipAesKeys keys;
  keys.aes_key.assign(derived.begin(), derived.begin() + key_size);
  keys.mac_key.assign(derived.begin() + key_size, derived.begin() + 2 * key_size);
  std::copy_n(derived.begin() + 2 * key_size, kWinZipAesVerifierSize, keys.verifier);
  return keys;
}

WinZipAesSource::WinZipAesSource(Source& inner, std::uint64_t data_size, int strength)
    : inner_(inner),
      data_size_(data_size),
      strength_(strength),
      keystream_(new std::uint8_t[kKeystreamBytes]) {
  TOOLS_CHECK(winzip_aes_strength_valid(strength));
}

WinZipAesSource::~WinZipAesSource() = default;

bool WinZipAesSource::read_exactly(std::uint8_t* buf, std::size_t size, WinZipAesStatus* status) {
  std::size_t got = 0;
  while (got < size) {
    std::size_t n = inner_.read(buf + got, size - got);
    if (n == 0) {
      *status = inner_.failed() ? WinZipAesStatus::source_failed : WinZipAesStatus::truncated;
      return false;
    }
    got += n;
  }
  return true;
}

WinZipAesStatus WinZipAesSource::start(std::string_view password) {
  TOOLS_CHECK(!cipher_ && !ctr_);
  if (data_size_ < winzip_aes_overhead(strength_)) return WinZipAesStatus::truncated;
  std::uint8_t salt[16], verifier[kWinZipAesVerifierSize];
  const std::size_t salt_size = winzip_aes_salt_size(strength_);
  WinZipAesStatus status = WinZipAesStatus::ok;
  if (!read_exactly(salt, salt_size, &status) || !read_exactly(verifier, sizeof verifier, &status))
    return status;
  WinZipAesKeys keys = winzip_aes_keys(password, {salt, salt_size}, strength_);
  // The verifier is no secret (it lies in the archive for anyone to read),
  // so an ordinary comparison gives nothing away.
  if (!std::equal(verifier, verifier + sizeof verifier, keys.verifier))
    return WinZipAesStatus::wrong_password;
  if (AesCtr::available()) {
    ctr_ = std::make_unique<AesCtr>(keys.aes_key);
  } else {
    cipher_ = std::make_unique<AesBlockCipher>(keys.aes_key);
  }
  mac_ = std::make_unique<HmacSha1>(keys.mac_key);
  payload_left_ = data_size_ - winzip_aes_overhead(strength_);
  return WinZipAesStatus::ok;
}

// The little-endian counter, from 1 up, for as many blocks as the buffer
// holds, encrypted in one call. (The counter and the buffer in locals: the
// stores through a byte pointer would otherwise reload them every block.)
void WinZipAesSource::next_keystream() {
  if (ctr_) {
    std::memset(keystream_.get(), 0, AesCtr::kBlockSize);
    ctr_->xor_blocks(keystream_.get(), 1, counter_low_, counter_high_);
    keystream_size_ = AesCtr::kBlockSize;
    keystream_pos_ = 0;
    return;
  }
  std::uint64_t low = counter_low_, high = counter_high_;
  std::uint8_t* out = keystream_.get();
  for (std::size_t block = 0; block < kKeystreamBytes; block += AesBlockCipher::kBlockSize) {
    if (++low == 0) ++high;
    if constexpr (std::endian::native == std::endian::little) {
      std::memcpy(out + block, &low, 8);
      std::memcpy(out + block + 8, &high, 8);
    } else {
      for (int i = 0; i < 8; ++i) {
        out[block + i] = static_cast<std::uint8_t>(low >> (8 * i));
        out[block + 8 + i] = static_cast<std::uint8_t>(high >> (8 * i));
      }
    }
  }
  counter_low_ = low;
  counter_high_ = high;
  cipher_->encrypt_blocks(keystream_.get(), keystream_.get(), kKeystreamBytes);
  keystream_pos_ = 0;
}

void WinZipAesSource::decrypt(std::uint8_t* p, std::size_t size) {
  while (size > 0) {
    if (keystream_pos_ == keystream_size_) {
      if (ctr_ && size >= AesCtr::kBlockSize) {
        // Whole blocks straight from the counter.
        std::size_t blocks = size / AesCtr::kBlockSize;
        ctr_->xor_blocks(p, blocks, counter_low_, counter_high_);
        p += blocks * AesCtr::kBlockSize;
        size -= blocks * AesCtr::kBlockSize;
        continue;
      }
      next_keystream();
    }
    std::size_t run = std::min(size, keystream_size_ - keystream_pos_);
    const std::uint8_t* k = keystream_.get() + keystream_pos_;
    std::size_t j = 0;
    // Eight bytes at a time, then the rest.
    for (; j + 8 <= run; j += 8) {
      std::uint64_t a, b;
      std::memcpy(&a, p + j, 8);
      std::memcpy(&b, k + j, 8);
      a ^= b;
      std::memcpy(p + j, &a, 8);
    }
    for (; j < run; ++j) p[j] ^= k[j];
    p += run;
    size -= run;
    keystream_pos_ += run;
  }
}

std::size_t WinZipAesSource::read(std::uint8_t* buf, std::size_t capacity) {
  TOOLS_CHECK(cipher_ != nullptr || ctr_ != nullptr);
  if (payload_left_ == 0) return 0;
  std::size_t n =
      inner_.read(buf, static_cast<std::size_t>(std::min<std::uint64_t>(capacity, payload_left_)));
  payload_left_ -= n;
  // The MAC and the decryption over one piece at a time, small enough to
  // stay in the first-level cache between the two passes.
  constexpr std::size_t kPiece = 16 << 10;
  for (std::size_t i = 0; i < n;) {
    std::size_t run = std::min(n - i, kPiece);
    mac_->update(buf + i, run);
    decrypt(buf + i, run);
    i += run;
  }
  return n;
}

WinZipAesStatus WinZipAesSource::finish() {
  TOOLS_CHECK(cipher_ != nullptr || ctr_ != nullptr);
  // The MAC covers the whole payload, also what the decoder did not read
  // (read into the keystream's buffer, which is not needed any more).
  std::uint8_t* buffer = keystream_.get();
  while (payload_left_ > 0) {
    std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(kKeystreamBytes, payload_left_));
    WinZipAesStatus status = WinZipAesStatus::ok;
    if (!read_exactly(buffer, want, &status)) return status;
    mac_->update(buffer, want);
    payload_left_ -= want;
  }
  std::uint8_t stored[kWinZipAesMacSize];
  WinZipAesStatus status = WinZipAesStatus::ok;
  if (!read_exactly(stored, sizeof stored, &status)) return status;
  std::uint8_t digest[HmacSha1::kDigestSize];
  mac_->finish(digest);
  return equal_in_constant_time({digest, kWinZipAesMacSize}, stored) ? WinZipAesStatus::ok
                                                                     : WinZipAesStatus::auth_failed;
}

}  // namespace ziplib
