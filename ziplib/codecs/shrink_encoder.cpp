// Plain LZW over the bytes, as shrink.cpp's decoder reads it: codes 0-255
// are the bytes, 256 is the control code, and every code emitted after the
// first defines the next one from 257 up (the previous string plus this
// one's first byte; the encoder knows it one code earlier than the decoder).
// A code that no longer fits the width is preceded by 256, 1 at the old
// width, so that encoder and decoder widen at the same point of the stream.
#include "ziplib/codecs/shrink_encoder.h"

#include <unordered_map>

#include "ziplib/codecs/bit_writer.h"
#include "ziplib/common/check.h"

namespace ziplib {

namespace {

constexpr unsigned kMinBits = 9;
constexpr unsigned kMaxBits = 13;
constexpr std::uint32_t kControl = 256;
constexpr std::uint32_t kFirstFree = 257;

}  // namespace

std::vector<std::uint8_t> shrink_encode(std::span<const std::uint8_t> input) {
  std::vector<std::uint8_t> out;
  if (input.empty() || input.size() > kShrinkMaxInput) return out;
  BitWriter bits(out);
  unsigned width = kMinBits;
  auto emit = [&](std::uint32_t code) {
    while (code >> width != 0) {
      TOOLS_CHECK(width < kMaxBits);
      bits.put(kControl, width);
      bits.put(1, width);
      ++width;
    }
    bits.put(code, width);
  };
  // (prefix code << 8 | next byte) -> the code of that string.
  std::unordered_map<std::uint32_t, std::uint32_t> table;
  table.reserve(input.size() * 2);
  std::uint32_t next = kFirstFree;
  std::uint32_t current = input[0];
  for (std::size_t i = 1; i < input.size(); ++i) {
    const std::uint32_t key = current << 8 | input[i];
    auto found = table.find(key);
    if (found != table.end()) {
      current = found->second;
      continue;
    }
    emit(current);
    table.emplace(key, next++);
    current = input[i];
  }
  emit(current);
  bits.flush();
  return out;
}

}  // namespace ziplib
