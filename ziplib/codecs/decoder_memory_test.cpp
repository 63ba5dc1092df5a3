#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "ziplib/codecs/lzma.h"
#include "ziplib/codecs/xz.h"

namespace ziplib {
namespace {

// The LZMA decoder's need comes from the properties, its dictionary cut to
// the member's size; XZ's from the first block's filters, likewise cut.
TEST(DecoderMemory, LzmaAndXzNeedsComeFromTheirHeaders) {
  constexpr std::uint64_t MiB = 1 << 20;
  auto lzma_head = [](std::uint32_t dict) {
    std::vector<std::uint8_t> h = {9, 20, 5, 0, 93};  // lc 3, lp 0, pb 2
    for (int i = 0; i < 4; ++i) h.push_back(static_cast<std::uint8_t>(dict >> (8 * i)));
    return h;
  };
  struct Case {
    std::uint32_t dict;
    std::uint64_t size;
    std::uint64_t at_least, at_most;  // the need
    bool refused;
  };
  const Case cases[] = {
      {1536u << 20, 1000, 0, 4 * MiB, false},  // declared 1.5 GiB, 1000 bytes to decode
      {1536u << 20, 300 * MiB, 300 * MiB, 310 * MiB,
       false},                                          // the dictionary used as far as the size
      {8u << 20, 300 * MiB, 8 * MiB, 12 * MiB, false},  // a small dictionary
      {0xffffffffu, 2048 * MiB, 0, 0, true},            // more than any decoder may take
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dict);
    DecoderMemory need = lzma_decoder_memory(lzma_head(c.dict), c.size);
    EXPECT_EQ(!need.refusal.empty(), c.refused) << need.refusal;
    if (c.refused) continue;
    EXPECT_GE(need.bytes, c.at_least);
    EXPECT_LE(need.bytes, c.at_most);
  }
  // Without readable properties (encrypted), the most a member of this size
  // could need.
  EXPECT_GE(lzma_decoder_memory({}, 300 * MiB).bytes, 300 * MiB);

  // XZ: a real stream with an 8 MiB dictionary.
  std::vector<std::uint8_t> data(1000, 'a'), xz(2000);
  std::size_t xz_size = 0;
  lzma_options_lzma options;
  lzma_lzma_preset(&options, 3);  // 4 MiB dictionary
  options.dict_size = 8 << 20;
  lzma_filter filters[2] = {{LZMA_FILTER_LZMA2, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
  ASSERT_EQ(lzma_stream_buffer_encode(filters, LZMA_CHECK_CRC32, nullptr, data.data(), data.size(),
                                      xz.data(), &xz_size, xz.size()),
            LZMA_OK);
  xz.resize(xz_size);
  std::uint64_t limit = 0;
  DecoderMemory need = xz_decoder_memory(xz, 1000, &limit);
  EXPECT_TRUE(need.refusal.empty());
  EXPECT_GE(limit, 8 * MiB);
  EXPECT_LE(limit, 12 * MiB);
  EXPECT_LE(need.bytes, 5 * MiB) << "1000 bytes touch little of the dictionary";
  need = xz_decoder_memory(xz, 300 * MiB, &limit);
  EXPECT_EQ(need.bytes, limit);
}

}  // namespace
}  // namespace ziplib
