/*
 * Implements the ZipCrypto key schedule and the password check on the encryption header. The
 * password sets up the keys, and each plain byte then advances them, so bytes must be decrypted
 * once and in order. start() therefore has to run once before the first read().
 */
#include "ziplib/codecs/zipcrypto.h"

#include <array>

namespace ziplib {
namespace {

// CRC-32 (reflected, polynomial 0xEDB88320) one byte at a time, the form the
// key schedule uses. zlib's crc32() would pre- and post-invert the value, so
// the table is built here.
constexpr std::array<std::uint32_t, 256> make_crc_table() {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t n = 0; n < 256; ++n) {
    std::uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[n] = c;
  }
  return table;
}
constexpr std::array<std::uint32_t, 256> kCrcTable = make_crc_table();

inline std::uint32_t crc_byte(std::uint32_t crc, std::uint8_t b) {
  return kCrcTable[(crc ^ b) & 0xFF] ^ (crc >> 8);
}

}  // namespace

ZipCryptoKeys::ZipCryptoKeys(std::string_view password)
    : keys_{0x12345678u, 0x23456789u, 0x34567890u} {
  for (char c : password) update(static_cast<std::uint8_t>(c));
}

// The order matters: key 1 takes the low byte of the new key 0, and key 2 the top byte of the new
// key 1.
void ZipCryptoKeys::update(std::uint8_t plain) {
  keys_[0] = crc_byte(keys_[0], plain);
  keys_[1] = (keys_[1] + (keys_[0] & 0xFF)) * 134775813u + 1;
  keys_[2] = crc_byte(keys_[2], static_cast<std::uint8_t>(keys_[1] >> 24));
}

ZipCryptoCheck zipcrypto_check(bool data_descriptor, std::uint32_t crc32, std::uint16_t dos_time) {
  ZipCryptoCheck check;
  // CRC 0xA1B2C3D4 and time 0x7C20 give 0x7C and 0xA1 with a descriptor, otherwise just 0xA1.
  if (data_descriptor) check.bytes[check.count++] = static_cast<std::uint8_t>(dos_time >> 8);
  check.bytes[check.count++] = static_cast<std::uint8_t>(crc32 >> 24);
  return check;
}

ZipCryptoStart ZipCryptoSource::start(const ZipCryptoCheck& check) {
  std::uint8_t header[kZipCryptoHeaderSize];
  std::size_t got = 0;
  // The source may return fewer bytes than asked for.
  while (got < sizeof header) {
    std::size_t n = inner_.read(header + got, sizeof header - got);
    if (n == 0) return inner_.failed() ? ZipCryptoStart::source_failed : ZipCryptoStart::truncated;
    got += n;
  }
  // Decrypts all 12 bytes, though one is compared, to bring the keys to the first data byte.
  keys_.decrypt(header, sizeof header);
  for (int i = 0; i < check.count; ++i)
    if (header[kZipCryptoHeaderSize - 1] == check.bytes[i]) return ZipCryptoStart::ok;
  return ZipCryptoStart::wrong_password;
}

}  // namespace ziplib
