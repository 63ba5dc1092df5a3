/*
 * Holds the folding CRC-32 code to zlib's crc32_z(), which serves as the reference. One table of
 * forms drives the comparisons: the dispatching crc32_update() and the two forms it chooses
 * between, each run only where the processor supports it. Random input comes from fixed seeds, so
 * a failing offset or length recurs on the next run.
 */
#include "ziplib/codecs/crc32.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <random>
#include <vector>

#include "ziplib/codecs/cpu_features.h"

namespace ziplib {
namespace {

using Form = std::uint32_t (*)(std::uint32_t, const std::uint8_t*, std::size_t);

std::uint32_t zlib_crc(std::uint32_t crc, const std::uint8_t* data, std::size_t size) {
  return static_cast<std::uint32_t>(crc32_z(crc, data, size));
}

struct NamedForm {
  const char* name;
  Form form;
  bool available;
};

// crc32_update() asks the processor itself, so it is available everywhere; the other two use their
// instructions without asking, hence the flag.
std::vector<NamedForm> forms() {
  return {{"chosen", crc32_update, true},
          {"pclmul", crc32_forms::pclmul, cpu_has_pclmul()},
          {"vpclmul512", crc32_forms::vpclmul512, cpu_has_vpclmul512()}};
}

std::vector<std::uint8_t> random_bytes(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::vector<std::uint8_t> v(n);
  for (auto& b : v) b = static_cast<std::uint8_t>(gen());
  return v;
}

TEST(Crc32, EveryFormMatchesZlibOnEveryShortLengthAndAlignment) {
  const auto data = random_bytes(4096 + 64, 1);
  for (const auto& f : forms()) {
    if (!f.available) {
      std::printf("skipping %s: this processor lacks it\n", f.name);
      continue;
    }
    // Offsets 0, 7, ... 63 are all unaligned for 16-byte loads except 0. The 64 spare bytes keep
    // the longest read inside the data: 63 + 4096 = 4159 of 4160.
    for (std::size_t offset = 0; offset < 64; offset += 7)
      for (std::size_t n = 0; n <= 4096; ++n)
        ASSERT_EQ(f.form(0, data.data() + offset, n), zlib_crc(0, data.data() + offset, n))
            << f.name << " offset " << offset << " length " << n;
  }
}

TEST(Crc32, EveryFormContinuesASumLikeZlib) {
  const auto data = random_bytes(1 << 20, 2);
  std::mt19937 gen(3);
  for (const auto& f : forms()) {
    if (!f.available) continue;
    // Pieces of random lengths, the sum carried from one to the next.
    std::uint32_t ours = 0, theirs = 0;
    std::size_t at = 0;
    while (at < data.size()) {
      // A draw of 0 gives an empty piece, which must leave the sum as it was; the cap makes the
      // last piece end exactly at the data's end.
      std::size_t n = std::min<std::size_t>(gen() % 5000, data.size() - at);
      ours = f.form(ours, data.data() + at, n);
      theirs = zlib_crc(theirs, data.data() + at, n);
      ASSERT_EQ(ours, theirs) << f.name << " at " << at << " length " << n;
      at += n;
    }
    // Whole, from a sum that is not zero, and from an unaligned start.
    EXPECT_EQ(f.form(0x12345678, data.data(), data.size()),
              zlib_crc(0x12345678, data.data(), data.size()))
        << f.name;
    EXPECT_EQ(f.form(0, data.data() + 3, data.size() - 3),
              zlib_crc(0, data.data() + 3, data.size() - 3))
        << f.name;
  }
}

TEST(Crc32, KnownValues) {
  const std::uint8_t digits[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
  // The well-known check value of this CRC. Nine bytes are too few to fold, so this goes through
  // zlib.
  EXPECT_EQ(crc32_update(0, digits, sizeof digits), 0xcbf43926u);
  // All zeros and all ones, long enough for every folding form.
  std::vector<std::uint8_t> zeros(100000, 0), ones(100000, 0xff);
  for (const auto& f : forms()) {
    if (!f.available) continue;
    EXPECT_EQ(f.form(0, zeros.data(), zeros.size()), zlib_crc(0, zeros.data(), zeros.size()));
    EXPECT_EQ(f.form(0, ones.data(), ones.size()), zlib_crc(0, ones.data(), ones.size()));
  }
}

}  // namespace
}  // namespace ziplib
