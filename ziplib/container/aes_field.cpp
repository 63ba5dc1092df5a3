/*
 * Looks up the AES block in a member's extra fields and checks its size, version, vendor and
 * strength in turn, reporting the first mismatch in words.
 */
#include "ziplib/container/aes_field.h"

#include "ziplib/container/extra_field.h"
#include "ziplib/container/zip_format.h"

namespace ziplib {

AesFieldResult read_aes_field(std::span<const std::uint8_t> extra) {
  AesFieldResult result;
  std::span<const std::uint8_t> data = find_extra_block(extra, kExtraAes, &result.present);
  if (!result.present) {
    result.problem = "no WinZip AES field (0x9901)";
    return result;
  }
  // Must come before the reads below, which index up to byte 6 of the block.
  if (data.size() != kAesFieldSize) {
    result.problem = "its WinZip AES field (0x9901) has " + std::to_string(data.size()) +
                     " bytes, not " + std::to_string(kAesFieldSize);
    return result;
  }
  AesField field;
  field.version = get16(data.data());
  field.strength = data[4];
  field.method = get16(data.data() + 5);
  if (field.version != kAesVersion1 && field.version != kAesVersion2) {
    result.problem = "WinZip AES version " + std::to_string(field.version) + " (known: 1 and 2)";
    return result;
  }
  if (data[2] != 'A' || data[3] != 'E') {
    result.problem = "its WinZip AES field (0x9901) does not name the vendor \"AE\"";
    return result;
  }
  if (field.strength < 1 || field.strength > 3) {
    result.problem = "WinZip AES strength " + std::to_string(field.strength) +
                     " (known: 1, 2, 3 for 128, 192, 256 bits)";
    return result;
  }
  // Set only after every check, so field and problem exclude each other; the method is passed on
  // unchecked. Bytes 02 00 41 45 03 08 00 give version 2, strength 3, method 8.
  result.field = field;
  return result;
}

}  // namespace ziplib
