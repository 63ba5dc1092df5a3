// A Shrink (ZIP method 1) encoder for small members: LZW with codes of 9 to
// 13 bits, the width raised by the control code 256, 1 as the codes grow.
// It never needs a partial clear: it takes only inputs too small to fill
// the table. On a few dozen bytes of text, where Implode's trees cost more
// than they save, it can beat both Implode and Stored.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace ziplib {

// The largest input shrink_encode() takes: each code adds at most one entry
// to the table (codes 257 to 8191), so this many bytes never fill it.
inline constexpr std::size_t kShrinkMaxInput = 7000;

// The shrunk member data of `input`, which shrink_decode() and other
// readers of Shrink decode back; empty for an input that is empty or longer
// than kShrinkMaxInput.
std::vector<std::uint8_t> shrink_encode(std::span<const std::uint8_t> input);

}  // namespace ziplib
