#include "ziplib/codecs/bit_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ziplib/io/memory_stream.h"

namespace ziplib {
namespace {

TEST(BitReader, ReadsLowBitsFirstAcrossBytesAndRefills) {
  std::vector<std::uint8_t> data(40000);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7 + 3);
  MemorySource src(data, 1000);  // forces many refills
  BitReader br(src);
  // Read everything in 13-bit pieces and put it back together.
  std::vector<std::uint8_t> back;
  std::uint64_t acc = 0;
  unsigned have = 0;
  for (std::size_t bit = 0; bit + 13 <= data.size() * 8; bit += 13) {
    acc |= std::uint64_t{br.bits(13)} << have;
    have += 13;
    while (have >= 8) {
      back.push_back(static_cast<std::uint8_t>(acc));
      acc >>= 8;
      have -= 8;
    }
  }
  ASSERT_LE(back.size(), data.size());
  EXPECT_TRUE(std::equal(back.begin(), back.end(), data.begin()));
  EXPECT_FALSE(br.overrun());
}

TEST(BitReader, ACursorReadsOnWhereTheReaderStoppedAndBack) {
  // A decoder's way: through a cursor while it has the bits, through the
  // reader when it has not, in pieces of varying width, over inputs handed
  // over in chunks of every size around the cursor's eight-byte loads.
  std::vector<std::uint8_t> data(3000);
  for (std::size_t i = 0; i < data.size(); ++i)
    data[i] = static_cast<std::uint8_t>(i * 37 + (i >> 8));
  for (std::size_t chunk : {1, 7, 8, 9, 15, 16, 17, 1000}) {
    SCOPED_TRACE("chunk " + std::to_string(chunk));
    MemorySource src(data, chunk);
    BitReader br(src);
    std::vector<std::uint8_t> back;
    std::uint64_t acc = 0;
    unsigned have = 0;
    unsigned width = 1;
    for (std::size_t bit = 0; bit + 32 <= data.size() * 8; bit += width) {
      width = 1 + static_cast<unsigned>(bit % 32);
      std::uint32_t value;
      BitReader::Cursor in = br.cursor();
      if (in.ensure(width + 17)) {
        value = in.peek(width);
        in.skip(width);
        br.resume(in);
      } else {
        value = br.bits(width);
      }
      acc |= std::uint64_t{value} << have;
      have += width;
      while (have >= 8) {
        back.push_back(static_cast<std::uint8_t>(acc));
        acc >>= 8;
        have -= 8;
      }
    }
    ASSERT_GE(back.size(), data.size() - 4);
    EXPECT_TRUE(std::equal(back.begin(), back.end(), data.begin()));
    EXPECT_FALSE(br.overrun());
  }
}

TEST(BitReader, PastTheEndGivesZerosAndFlagsOverrun) {
  std::vector<std::uint8_t> data{0xFF};
  MemorySource src(data);
  BitReader br(src);
  EXPECT_EQ(br.bits(4), 0xFu);
  EXPECT_FALSE(br.overrun());
  EXPECT_EQ(br.bits(8), 0x0Fu);  // 4 real one bits, then 4 invented zeros
  EXPECT_TRUE(br.overrun());
  EXPECT_EQ(br.overrun_bits(), 4u);
  EXPECT_TRUE(br.at_end());
}

TEST(BitReader, ReadBytesAfterAlignTakesBufferedThenSourceBytes) {
  std::vector<std::uint8_t> data;
  for (int i = 0; i < 100; ++i) data.push_back(static_cast<std::uint8_t>(i));
  MemorySource src(data, 7);
  BitReader br(src);
  EXPECT_EQ(br.bits(3), 0u);  // byte 0 is 0x00
  br.align_to_byte();
  std::vector<std::uint8_t> out(99);
  EXPECT_EQ(br.read_bytes(out.data(), out.size()), 99u);
  for (int i = 0; i < 99; ++i) EXPECT_EQ(out[i], i + 1);
  EXPECT_TRUE(br.at_end());
  std::uint8_t extra;
  EXPECT_EQ(br.read_bytes(&extra, 1), 0u);
}

}  // namespace
}  // namespace ziplib
