#include "ziplib/codecs/shannon_fano.h"

#include <algorithm>

namespace ziplib::shannon_fano {
namespace {

// Turns description bytes into lengths; next() yields the bytes one by one
// and returns false when there are none left.
template <typename NextByte>
bool decode_runs(NextByte next, std::span<std::uint8_t> lengths) {
  if (lengths.empty() || lengths.size() > kMaxSymbols) return false;
  std::uint8_t byte = 0;
  if (!next(byte)) return false;
  unsigned runs = unsigned{byte} + 1;
  std::size_t filled = 0;
  for (unsigned i = 0; i < runs; ++i) {
    if (!next(byte)) return false;
    std::size_t count = (byte >> 4) + 1;
    auto length = static_cast<std::uint8_t>((byte & 0x0F) + 1);
    if (count > lengths.size() - filled) return false;
    std::fill_n(lengths.begin() + static_cast<std::ptrdiff_t>(filled), count, length);
    filled += count;
  }
  return filled == lengths.size();
}

// Reverses the low n bits of code.
std::uint16_t reverse_bits(std::uint32_t code, unsigned n) {
  std::uint32_t out = 0;
  for (unsigned i = 0; i < n; ++i) {
    out = (out << 1) | (code & 1);
    code >>= 1;
  }
  return static_cast<std::uint16_t>(out);
}

}  // namespace

bool read_description(BitReader& br, std::span<std::uint8_t> lengths) {
  // A truncated stream yields zero bytes here; the caller sees br.overrun().
  return decode_runs(
      [&br](std::uint8_t& b) {
        b = static_cast<std::uint8_t>(br.bits(8));
        return true;
      },
      lengths);
}

bool parse_description(std::span<const std::uint8_t> bytes, std::span<std::uint8_t> lengths,
                       std::size_t& used) {
  std::size_t pos = 0;
  bool ok = decode_runs(
      [&](std::uint8_t& b) {
        if (pos == bytes.size()) return false;
        b = bytes[pos++];
        return true;
      },
      lengths);
  used = pos;
  return ok;
}

std::vector<std::uint8_t> write_description(std::span<const std::uint8_t> lengths) {
  std::vector<std::uint8_t> out{0};  // the run count, patched below
  std::size_t i = 0;
  while (i < lengths.size()) {
    std::size_t run = 1;
    while (run < 16 && i + run < lengths.size() && lengths[i + run] == lengths[i]) ++run;
    out.push_back(static_cast<std::uint8_t>(((run - 1) << 4) | ((lengths[i] - 1) & 0x0F)));
    i += run;
  }
  out[0] = static_cast<std::uint8_t>(out.size() - 2);
  return out;
}

bool assign_codes(std::span<const std::uint8_t> lengths, std::span<std::uint16_t> codes) {
  const std::size_t n = lengths.size();
  if (n == 0 || n > kMaxSymbols || codes.size() != n) return false;

  // Stable order by length: a counting sort keeps equal lengths in symbol order.
  std::array<std::uint16_t, kMaxBits + 2> start{};
  for (std::uint8_t len : lengths) {
    if (len < 1 || len > kMaxBits) return false;
    ++start[len + 1];
  }
  for (unsigned len = 1; len <= kMaxBits + 1; ++len) start[len] += start[len - 1];
  std::array<std::uint16_t, kMaxSymbols> order{};
  for (std::size_t s = 0; s < n; ++s) order[start[lengths[s]]++] = static_cast<std::uint16_t>(s);

  // Longest codes first get the smallest left-aligned values.
  std::uint32_t code = 0;  // left-aligned in 16 bits
  for (std::size_t k = n; k-- > 0;) {
    std::uint16_t s = order[k];
    unsigned len = lengths[s];
    std::uint32_t size = std::uint32_t{1} << (kMaxBits - len);
    if (code % size != 0) return false;                // would share a prefix with a longer code
    if (code + size > (1u << kMaxBits)) return false;  // over-subscribed
    codes[s] = reverse_bits(code >> (kMaxBits - len), len);
    code += size;
  }
  return true;
}

bool Decoder::build(std::span<const std::uint8_t> lengths) {
  max_bits_ = 0;
  std::array<std::uint16_t, kMaxSymbols> codes{};
  if (!assign_codes(lengths, std::span(codes.data(), lengths.size()))) return false;

  unsigned max_len = *std::max_element(lengths.begin(), lengths.end());
  const std::size_t root_size = std::size_t{1} << kRootBits;
  std::fill_n(table_.begin(), root_size, Entry{0, 0, kInvalid});

  // Codes longer than the root width: the widest tail under each root prefix
  // decides the size of that prefix's sub-table.
  std::array<std::uint8_t, std::size_t{1} << kRootBits> tail_bits{};
  for (std::size_t s = 0; s < lengths.size(); ++s) {
    if (lengths[s] <= kRootBits) continue;
    std::uint8_t& t = tail_bits[codes[s] & kRootMask];
    t = std::max<std::uint8_t>(t, static_cast<std::uint8_t>(lengths[s] - kRootBits));
  }
  std::size_t next = root_size;
  for (std::size_t p = 0; p < root_size; ++p) {
    if (tail_bits[p] == 0) continue;
    std::size_t size = std::size_t{1} << tail_bits[p];
    table_[p] = Entry{static_cast<std::uint16_t>(next), tail_bits[p], kLink};
    std::fill_n(table_.begin() + static_cast<std::ptrdiff_t>(next), size, Entry{0, 0, kInvalid});
    next += size;
  }

  for (std::size_t s = 0; s < lengths.size(); ++s) {
    unsigned len = lengths[s];
    Entry e{static_cast<std::uint16_t>(s), static_cast<std::uint8_t>(len), kSymbol};
    std::uint32_t code = codes[s];
    if (len <= kRootBits) {
      // Every root index whose low len bits are the code.
      for (std::uint32_t i = code; i < root_size; i += 1u << len) table_[i] = e;
    } else {
      const Entry& link = table_[code & kRootMask];
      unsigned tail = len - kRootBits;
      std::size_t sub_size = std::size_t{1} << link.bits;
      for (std::size_t i = code >> kRootBits; i < sub_size; i += std::size_t{1} << tail)
        table_[link.value + i] = e;
    }
  }
  max_bits_ = max_len;
  return true;
}

}  // namespace ziplib::shannon_fano
