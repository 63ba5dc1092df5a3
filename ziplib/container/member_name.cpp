#include "ziplib/container/member_name.h"

#include <zlib.h>

#include "ziplib/container/cp437.h"
#include "ziplib/container/extra_field.h"
#include "ziplib/container/zip_format.h"

namespace ziplib {

std::optional<std::string> unicode_path_name(std::string_view raw,
                                             std::span<const std::uint8_t> extra) {
  // Block 0x7075: version (1), CRC-32 of the header's own name field, then
  // the name in UTF-8.
  bool found = false;
  std::span<const std::uint8_t> b = find_extra_block(extra, kExtraUnicodePath, &found);
  if (!found || b.size() < 5 || b[0] != 1) return std::nullopt;
  std::uint32_t stored = get32(b.data() + 1);
  auto crc = static_cast<std::uint32_t>(
      crc32(0L, reinterpret_cast<const Bytef*>(raw.data()), static_cast<uInt>(raw.size())));
  std::string name(reinterpret_cast<const char*>(b.data() + 5), b.size() - 5);
  if (crc == stored && !name.empty() && is_valid_utf8(name)) return name;
  return std::nullopt;
}

MemberName member_name(std::string_view raw, bool utf8_flag, std::span<const std::uint8_t> extra) {
  MemberName name;
  if (!utf8_flag) {
    if (std::optional<std::string> unicode = unicode_path_name(raw, extra)) {
      name.text = std::move(*unicode);
      name.ok = true;
      return name;
    }
  }
  MemberNameText text = member_name_to_utf8(raw, utf8_flag);
  name.ok = text.ok;
  name.text = text.ok ? std::move(text.utf8) : cp437_to_utf8(raw);
  name.reason = std::move(text.reason);
  return name;
}

MemberName member_name(const ZipEntry& entry) {
  return member_name(entry.name, entry.utf8(), entry.extra);
}

}  // namespace ziplib
