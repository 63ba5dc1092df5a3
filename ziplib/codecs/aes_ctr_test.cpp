#include "ziplib/codecs/aes_ctr.h"

#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <string>
#include <vector>

#include "ziplib/io/crypto.h"

namespace ziplib {
namespace {

std::vector<std::uint8_t> from_hex(std::string_view hex) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  return out;
}

#define REQUIRE_AES_INSTRUCTIONS() \
  if (!AesCtr::available()) GTEST_SKIP() << "the processor has no AES instructions"

// FIPS-197's example vectors (appendix C), one for each key size.
TEST(AesCtr, EncryptsFips197Vectors) {
  REQUIRE_AES_INSTRUCTIONS();
  const std::vector<std::uint8_t> plain = from_hex("00112233445566778899aabbccddeeff");
  struct Case {
    const char* key;
    const char* cipher;
  } cases[] = {
      {"000102030405060708090a0b0c0d0e0f", "69c4e0d86a7b0430d8cdb78070b4c55a"},
      {"000102030405060708090a0b0c0d0e0f1011121314151617", "dda97ca4864cdfe06eaf70a0ec0d7191"},
      {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
       "8ea2b7ca516745bfeafc49904b496089"},
  };
  for (const Case& c : cases) {
    AesCtr aes(from_hex(c.key));
    std::uint8_t out[16];
    aes.encrypt_block(plain.data(), out);
    EXPECT_EQ(std::vector<std::uint8_t>(out, out + 16), from_hex(c.cipher)) << c.key;
  }
}

// The library's AES over the same counter blocks, then the XOR: what the
// instructions must match.
std::vector<std::uint8_t> library_ctr(std::span<const std::uint8_t> key,
                                      std::vector<std::uint8_t> data, std::uint64_t low,
                                      std::uint64_t high) {
  std::vector<std::uint8_t> stream(data.size());
  for (std::size_t b = 0; b < data.size(); b += 16) {
    if (++low == 0) ++high;
    for (int i = 0; i < 8; ++i) {
      stream[b + i] = static_cast<std::uint8_t>(low >> (8 * i));
      stream[b + 8 + i] = static_cast<std::uint8_t>(high >> (8 * i));
    }
  }
  AesBlockCipher cipher(key);
  cipher.encrypt_blocks(stream.data(), stream.data(), stream.size());
  for (std::size_t i = 0; i < data.size(); ++i) data[i] ^= stream[i];
  return data;
}

// Random keys of every size, counters from 0, from random points and just
// before the low half wraps, every length of 0 to 4096 bytes in whole
// blocks and 1 MiB, at an address off the 16-byte grid.
TEST(AesCtr, MatchesTheLibraryOnRandomKeysCountersAndLengths) {
  REQUIRE_AES_INSTRUCTIONS();
  std::mt19937_64 random(20270104);
  const std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  std::vector<std::size_t> lengths;
  for (std::size_t blocks = 0; blocks <= 256; ++blocks) lengths.push_back(16 * blocks);
  lengths.push_back(1 << 20);
  int cases = 0;
  for (std::size_t key_size : {16u, 24u, 32u}) {
    for (std::size_t length : lengths) {
      std::vector<std::uint8_t> key(key_size);
      for (auto& k : key) k = static_cast<std::uint8_t>(random());
      const std::uint64_t starts[][2] = {
          {0, 0}, {random(), random()}, {kMax - 5, random()}, {kMax - 20, kMax}};
      const auto& start = starts[cases++ % 4];
      std::vector<std::uint8_t> data(length);
      for (auto& d : data) d = static_cast<std::uint8_t>(random());
      std::vector<std::uint8_t> expected = library_ctr(key, data, start[0], start[1]);
      // One byte in, so no load or store is aligned.
      std::vector<std::uint8_t> buffer(length + 1);
      std::copy(data.begin(), data.end(), buffer.begin() + 1);
      std::uint64_t low = start[0], high = start[1];
      AesCtr(key).xor_blocks(buffer.data() + 1, length / 16, low, high);
      ASSERT_TRUE(std::equal(expected.begin(), expected.end(), buffer.begin() + 1))
          << "key " << key_size << " length " << length << " counter " << start[0];
      // The counter is left at the last block's.
      std::uint64_t want_low = start[0] + length / 16;
      std::uint64_t want_high = start[1] + (want_low < start[0] ? 1 : 0);
      EXPECT_EQ(low, want_low);
      EXPECT_EQ(high, want_high);
    }
  }
}

}  // namespace
}  // namespace ziplib
