// The WinZip AES extra field (0x9901) of a member whose method is 99: it
// says how the member is encrypted and how its data is compressed under
// the encryption. Its 7 bytes:
//
//   2  version: 1 (AE-1, the CRC-32 is kept) or 2 (AE-2, the CRC-32 is 0)
//   2  vendor: "AE"
//   1  strength: 1, 2, 3 for AES-128, -192, -256
//   2  the compression method of the data
//
// The cipher itself is in ziplib/codecs/winzip_aes.h.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace ziplib {

inline constexpr std::uint16_t kAesVersion1 = 1;  // AE-1
inline constexpr std::uint16_t kAesVersion2 = 2;  // AE-2
inline constexpr std::size_t kAesFieldSize = 7;

struct AesField {
  std::uint16_t version = 0;
  int strength = 0;
  std::uint16_t method = 0;

  bool operator==(const AesField&) const = default;
};

// A member's AES field as read from its extra field: `field` when it is
// there and well formed, else `problem` says what is wrong, in words ("no
// WinZip AES field (0x9901)", "AES strength 4 ..."). `present` whenever the
// extra field holds a 0x9901 block at all.
struct AesFieldResult {
  std::optional<AesField> field;
  std::string problem;
  bool present = false;
};
AesFieldResult read_aes_field(std::span<const std::uint8_t> extra);

}  // namespace ziplib
