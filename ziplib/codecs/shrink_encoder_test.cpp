#include "ziplib/codecs/shrink_encoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ziplib/codecs/shrink.h"
#include "ziplib/io/memory_stream.h"

namespace ziplib {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes bytes_of(const std::string& s) { return Bytes(s.begin(), s.end()); }

Bytes noise(std::size_t n, std::uint32_t seed) {
  Bytes b(n);
  for (auto& x : b) {
    seed = seed * 1664525u + 1013904223u;
    x = static_cast<std::uint8_t>(seed >> 24);
  }
  return b;
}

CodecResult unshrink(const Bytes& packed, std::size_t size, Bytes& back) {
  MemorySource in(packed);
  VectorSink out;
  CodecResult r = shrink_decode(in, out, size);
  back = std::move(out.bytes);
  return r;
}

// Round trips through the decoder: single bytes, the string that uses a
// code in the step that defines it (a run of one byte), text, and noise of
// the largest size taken, whose codes climb past 4095 and so through every
// width up to 13 bits.
TEST(ShrinkEncoder, RoundTripsThroughTheDecoder) {
  struct Case {
    const char* what;
    Bytes input;
  };
  std::string text;
  for (int i = 0; i < 60; ++i)
    text += "the quick brown fox jumps over the lazy dog " + std::to_string(i);
  const Case cases[] = {
      {"one byte", bytes_of("x")},
      {"two bytes", bytes_of("xy")},
      {"a run", Bytes(500, 'a')},
      {"abababa", bytes_of("abababababababab")},
      {"text", bytes_of(text)},
      {"every byte",
       [] {
         Bytes b;
         for (int r = 0; r < 3; ++r)
           for (int c = 0; c < 256; ++c) b.push_back(static_cast<std::uint8_t>(c));
         return b;
       }()},
      {"noise", noise(kShrinkMaxInput, 5)},
  };
  for (const Case& c : cases) {
    Bytes packed = shrink_encode(c.input);
    ASSERT_FALSE(packed.empty()) << c.what;
    Bytes back;
    CodecResult r = unshrink(packed, c.input.size(), back);
    EXPECT_TRUE(r.ok()) << c.what << ": " << r.message;
    EXPECT_TRUE(back == c.input) << c.what;
  }
  // The run and the text shrink; noise grows by at most its widest codes.
  EXPECT_LT(shrink_encode(Bytes(500, 'a')).size(), 60u);
  EXPECT_LT(shrink_encode(bytes_of(text)).size(), text.size() * 3 / 4);
  EXPECT_LE(shrink_encode(noise(kShrinkMaxInput, 5)).size(), kShrinkMaxInput * 13 / 8 + 16);
}

TEST(ShrinkEncoder, TakesNothingEmptyOrTooLargeForItsTable) {
  EXPECT_TRUE(shrink_encode(Bytes{}).empty());
  EXPECT_TRUE(shrink_encode(noise(kShrinkMaxInput + 1, 6)).empty());
}

}  // namespace
}  // namespace ziplib
