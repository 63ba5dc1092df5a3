/*
 * Checks ZipCrypto decryption against data encrypted on the spot. A helper runs ZipCryptoKeys over
 * a 12-byte header and the payload, and the tests pass the result through a MemorySource to
 * ZipCryptoSource. start() comes first, as it judges the header; read() then yields the plain
 * data. The choice of check bytes is tested without a cipher.
 */
#include "ziplib/codecs/zipcrypto.h"

#include <gtest/gtest.h>

#include "ziplib/io/memory_stream.h"

namespace ziplib {
namespace {

// Encrypts a header (11 random bytes and the check byte) and the data.
std::vector<std::uint8_t> encrypt(std::string_view password, std::uint8_t check,
                                  const std::vector<std::uint8_t>& plain) {
  // One key object serves header and data: each byte encrypted changes the state for the next, so
  // the order of these calls is part of the format.
  ZipCryptoKeys keys(password);
  std::vector<std::uint8_t> out;
  for (int i = 0; i < 11; ++i) out.push_back(keys.encrypt(static_cast<std::uint8_t>(i * 37 + 1)));
  out.push_back(keys.encrypt(check));
  for (std::uint8_t b : plain) out.push_back(keys.encrypt(b));
  return out;
}

// Without a descriptor the one candidate is the CRC's top byte, 0xAB of 0xAB123456. With one, the
// time's high byte, 0x77 of 0x7788, comes first and the CRC's second.
TEST(ZipCrypto, CheckBytesFollowFlagBit3) {
  struct Case {
    bool data_descriptor;
    std::uint32_t crc;
    std::uint16_t time;
    std::vector<std::uint8_t> expected;
  } cases[] = {
      {false, 0xAB123456, 0x7788, {0xAB}},
      {false, 0x00FFFFFF, 0x7788, {0x00}},
      {true, 0xAB123456, 0x7788, {0x77, 0xAB}},
      {true, 0x01000000, 0xFF00, {0xFF, 0x01}},
  };
  for (const Case& c : cases) {
    ZipCryptoCheck check = zipcrypto_check(c.data_descriptor, c.crc, c.time);
    ASSERT_EQ(static_cast<std::size_t>(check.count), c.expected.size());
    for (int i = 0; i < check.count; ++i)
      EXPECT_EQ(check.bytes[i], c.expected[static_cast<std::size_t>(i)]);
  }
}

TEST(ZipCrypto, DecryptsWithTheRightPasswordOnly) {
  std::vector<std::uint8_t> plain;
  for (int i = 0; i < 70000; ++i) plain.push_back(static_cast<std::uint8_t>(i * 7 + i / 300));
  std::vector<std::uint8_t> cipher = encrypt("pass word", 0xC3, plain);
  ZipCryptoCheck check;
  check.bytes[0] = 0xC3;
  check.count = 1;

  for (std::size_t chunk : {std::size_t{1}, std::size_t{5}, std::size_t{4096}, SIZE_MAX}) {
    MemorySource raw(cipher, chunk);
    ZipCryptoSource source(raw, "pass word");
    ASSERT_EQ(source.start(check), ZipCryptoStart::ok);
    // Ten spare bytes let surplus output show up as a size mismatch instead of being cut off.
    std::vector<std::uint8_t> got(plain.size() + 10);
    std::size_t n = 0, r;
    while ((r = source.read(got.data() + n, got.size() - n)) > 0) n += r;
    got.resize(n);
    EXPECT_EQ(got, plain) << "chunk " << chunk;
  }

  // Passwords that differ slightly. Each of these fails the check byte with
  // this header (verified: the chance of a slip is 1 in 256 per password).
  for (const char* wrong : {"pass word ", "Pass word", "", "pass wore"}) {
    MemorySource raw(cipher);
    ZipCryptoSource source(raw, wrong);
    EXPECT_EQ(source.start(check), ZipCryptoStart::wrong_password) << wrong;
  }
}

TEST(ZipCrypto, ShortHeaderIsTruncated) {
  std::vector<std::uint8_t> cipher = encrypt("x", 0x10, {});
  for (std::size_t size = 0; size < kZipCryptoHeaderSize; ++size) {
    MemorySource raw(std::span<const std::uint8_t>(cipher).first(size));
    ZipCryptoSource source(raw, "x");
    EXPECT_EQ(source.start({{0x10, 0}, 1}), ZipCryptoStart::truncated) << size;
  }
}

}  // namespace
}  // namespace ziplib
