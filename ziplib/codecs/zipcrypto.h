// Traditional PKWARE encryption ("ZipCrypto"), as PKZIP 1.x and 2.x wrote it.
//
// Three 32-bit keys start from fixed values and are stirred with each
// password byte; each data byte is then XORed with a byte derived from the
// third key, and the plain byte is stirred in, so every key depends on all
// that came before. The member data starts with a 12-byte encryption header
// of random bytes whose last byte, once decrypted, must equal a check byte
// the reader knows: the high byte of the member's CRC-32, or, when the CRC
// was not known while writing (flag bit 3), the high byte of the DOS time.
// That byte is how a wrong password is told apart (1 in 256 slips through,
// and the CRC check at the end catches those).
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "ziplib/codecs/codec.h"

namespace ziplib {

inline constexpr std::size_t kZipCryptoHeaderSize = 12;

class ZipCryptoKeys {
 public:
  explicit ZipCryptoKeys(std::string_view password);

  std::uint8_t decrypt(std::uint8_t cipher) {
    std::uint8_t plain = cipher ^ stream_byte();
    update(plain);
    return plain;
  }
  std::uint8_t encrypt(std::uint8_t plain) {
    std::uint8_t cipher = plain ^ stream_byte();
    update(plain);
    return cipher;
  }
  void decrypt(std::uint8_t* data, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) data[i] = decrypt(data[i]);
  }

 private:
  // The byte XORed with the next data byte: from the low 16 bits of key 2.
  std::uint8_t stream_byte() const {
    std::uint32_t t = (keys_[2] | 2) & 0xFFFF;
    return static_cast<std::uint8_t>((t * (t ^ 1)) >> 8);
  }
  void update(std::uint8_t plain);

  std::uint32_t keys_[3];
};

// Check bytes the decrypted header's last byte may equal.
struct ZipCryptoCheck {
  std::uint8_t bytes[2] = {0, 0};
  int count = 0;
};

// The check bytes for a member: the CRC's high byte, and for a member with a
// data descriptor (flag bit 3 of the local or the central header, as the
// member reader finds it) the DOS time's high byte as well (writers differ
// on which they use then).
ZipCryptoCheck zipcrypto_check(bool data_descriptor, std::uint32_t crc32, std::uint16_t dos_time);

enum class ZipCryptoStart { ok, wrong_password, truncated, source_failed };

// A Source that decrypts another Source. start() reads and checks the
// 12-byte header; after that, read() yields the plain member data.
class ZipCryptoSource : public Source {
 public:
  ZipCryptoSource(Source& inner, std::string_view password) : inner_(inner), keys_(password) {}

  ZipCryptoStart start(const ZipCryptoCheck& check);

  std::size_t read(std::uint8_t* buf, std::size_t capacity) override {
    std::size_t n = inner_.read(buf, capacity);
    keys_.decrypt(buf, n);
    return n;
  }
  bool failed() const override { return inner_.failed(); }

 private:
  Source& inner_;
  ZipCryptoKeys keys_;
};

}  // namespace ziplib
