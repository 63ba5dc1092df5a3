/*
 * Holds key derivation, block encryption, keyed hashing and comparison to answers known
 * beforehand, so a change in any output byte fails. The small helpers turn text, hex digits and
 * counting numbers into byte vectors; each table row goes through the code under test, and whole
 * vectors are compared. The tests share no state and can run in any order.
 */
#include "ziplib/io/crypto.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ziplib {
namespace {

// Goes by the view's length, so a std::string with a zero byte inside passes whole.
std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

std::vector<std::uint8_t> from_hex(std::string_view hex) {
  std::vector<std::uint8_t> out;
  // Two digits make a byte: "0c60" gives 0x0c, 0x60. Comparing i + 1 with the size keeps an empty
  // string from wrapping round, and drops an odd last digit.
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  return out;
}

// The bytes 00 01 02 and so on, starting again at 00 after 255.
std::vector<std::uint8_t> counting(std::size_t n) {
  std::vector<std::uint8_t> out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(i);
  return out;
}

// RFC 6070's vectors, an empty password (which a user can type), a password
// longer than SHA-1's block (which HMAC hashes first) and one of exactly a
// block, and the 66 bytes WinZip AES-256 asks for (four blocks of output,
// the last one cut).
TEST(Crypto, Pbkdf2HmacSha1MatchesItsPublishedVectors) {
  struct Case {
    std::string password, salt;
    unsigned iterations;
    const char* expected;
  } cases[] = {
      {"password", "salt", 1, "0c0420aeb2698345cf5eac70bf2d83c965ad8ee6"},
      {"password", "salt", 2, "ea600e44311f192490414fa62d3027f05da0c066"},
      {"password", "salt", 4096, "4b26e5f19ecd8cad1b1bff6b7839d8b12183b633"},
      {"passwordPASSWORDpassword", "saltSALTsaltSALTsaltSALTsaltSALTsalt", 4096,
       "3d2eec4fe41c849b80c8d83662c0e44a8b291a964cf2f07038"},
      {std::string("pass\0word", 9), std::string("sa\0lt", 5), 4096,
       "56fa6aa75548099dcc37d7f03425e0c3"},
      {"", "salt", 1000, "ea0add357d61a71039c093d7841509873e2a528512459134177aeaa0f47e3d879d0e"},
      {std::string(80, '\xaa'), "salt", 2, "a4d13835304ce2b3f018f73374016c89a7df910f"},
      {std::string(64, 'x'), "salt", 3, "7e83bd3be356536e1b79d79236d0536da34ede2c"},
      {"secret",
       std::string("\x00\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f", 16), 1000,
       "b054b25cf15c5e093100214b7cbd9d49b6e163a979efc91aa818b8a2f664ee1d4315c73829e75ef42f5b8942"
       "f6d1d1dff97ddfcfa912c2a63a87d24a1948b787a336"},
  };
  for (const Case& c : cases) {
    // The expected value's length decides how much output is asked for: 40 digits ask for 20
    // bytes, one SHA-1 digest, while 50 ask for 25, so a second block is computed and cut.
    std::vector<std::uint8_t> expected = from_hex(c.expected), out(expected.size());
    pbkdf2_hmac_sha1(bytes(c.password), bytes(c.salt), c.iterations, out);
    EXPECT_EQ(out, expected) << c.password << " " << c.iterations;
  }
}

// FIPS-197's example vectors, one per key size, and several blocks at once.
TEST(Crypto, AesBlocksMatchTheStandardsExamples) {
  const std::vector<std::uint8_t> plain = from_hex("00112233445566778899aabbccddeeff");
  struct Case {
    std::size_t key_size;
    const char* expected;
  } cases[] = {
      {16, "69c4e0d86a7b0430d8cdb78070b4c55a"},
      {24, "dda97ca4864cdfe06eaf70a0ec0d7191"},
      {32, "8ea2b7ca516745bfeafc49904b496089"},
  };
  for (const Case& c : cases) {
    AesBlockCipher cipher(counting(c.key_size));
    std::vector<std::uint8_t> three;
    // Three equal blocks, 48 bytes, must give the same ciphertext three times, as each block is
    // encrypted by itself; chaining would change the second and third.
    for (int i = 0; i < 3; ++i) three.insert(three.end(), plain.begin(), plain.end());
    std::vector<std::uint8_t> out(three.size());
    cipher.encrypt_blocks(three.data(), out.data(), out.size());
    std::vector<std::uint8_t> expected;
    for (int i = 0; i < 3; ++i) {
      std::vector<std::uint8_t> one = from_hex(c.expected);
      expected.insert(expected.end(), one.begin(), one.end());
    }
    EXPECT_EQ(out, expected) << c.key_size << "-byte key";
  }
}

// RFC 2202's vectors, the data given in pieces of every split.
TEST(Crypto, HmacSha1MatchesItsPublishedVectors) {
  struct Case {
    std::vector<std::uint8_t> key;
    std::string data;
    const char* expected;
  } cases[] = {
      {std::vector<std::uint8_t>(20, 0x0b), "Hi There", "b617318655057264e28bc0b6fb378c8ef146be00"},
      {bytes("Jefe"), "what do ya want for nothing?", "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
      {std::vector<std::uint8_t>(80, 0xaa),
       "Test Using Larger Than Block-Size Key - Hash Key First",
       "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
  };
  for (const Case& c : cases) {
    // Splits go in steps of three: the 8 bytes of "Hi There" are cut at 0, 3 and 6. At 0 the first
    // piece is empty, which must leave the digest unchanged.
    for (std::size_t split = 0; split <= c.data.size(); split += 3) {
      // Made anew for each split, since finish() ends the computation.
      HmacSha1 mac(c.key);
      const auto* p = reinterpret_cast<const std::uint8_t*>(c.data.data());
      mac.update(p, split);
      mac.update(p + split, c.data.size() - split);
      std::uint8_t digest[HmacSha1::kDigestSize];
      mac.finish(digest);
      EXPECT_EQ(std::vector<std::uint8_t>(digest, digest + sizeof digest), from_hex(c.expected))
          << c.data << " split at " << split;
    }
  }
}

TEST(Crypto, ConstantTimeComparisonTellsEveryDifference) {
  std::vector<std::uint8_t> a = counting(10);
  EXPECT_TRUE(equal_in_constant_time(a, counting(10)));
  for (std::size_t i = 0; i < a.size(); ++i) {
    std::vector<std::uint8_t> b = a;
    // Flips one bit and keeps the length, which must match: at i = 3, 0x03 becomes 0x83. Moving
    // through all ten positions shows that neither the first nor the last byte is skipped.
    b[i] ^= 0x80;
    EXPECT_FALSE(equal_in_constant_time(a, b)) << i;
  }
}

}  // namespace
}  // namespace ziplib
