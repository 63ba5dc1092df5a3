/*
 * Turns a header's raw name bytes into UTF-8 text, choosing between the Unicode block, the bytes
 * as they are and code page 437. The overloads all lead to the four-argument member_name(), so
 * listing, matching and messages that use them agree on a name. The printable forms add only the
 * masking of control characters.
 */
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
  // The size test must come before b[0] is read. A block of exactly 5 bytes passes here with an
  // empty name, which is turned down below.
  if (!found || b.size() < 5 || b[0] != 1) return std::nullopt;
  std::uint32_t stored = get32(b.data() + 1);
  auto crc = static_cast<std::uint32_t>(
      crc32(0L, reinterpret_cast<const Bytef*>(raw.data()), static_cast<uInt>(raw.size())));
  std::string name(reinterpret_cast<const char*>(b.data() + 5), b.size() - 5);
  if (crc == stored && !name.empty() && is_valid_utf8(name)) return name;
  return std::nullopt;
}

bool names_in_dos_code_page(std::uint16_t version_made_by) {
  switch (made_by_host(version_made_by)) {
    case kHostDos:
    case kHostOs2Hpfs:
    case kHostNtfs:
    case kHostVfat:
      return true;
    default:
      return false;
  }
}

MemberName member_name(std::string_view raw, bool utf8_flag, std::uint16_t version_made_by,
                       std::span<const std::uint8_t> extra) {
  MemberName name;
  // A flagged name never consults the block, even when one is present.
  if (!utf8_flag) {
    if (std::optional<std::string> unicode = unicode_path_name(raw, extra)) {
      name.text = std::move(*unicode);
      name.ok = true;
      return name;
    }
  }
  const bool utf8 = is_valid_utf8(raw);
  if (utf8_flag && !utf8) {
    // ok stays false, yet the text is filled so that a message can still show the name.
    name.text = cp437_to_utf8(raw);
    name.reason = "name is marked UTF-8 but is not valid UTF-8";
    return name;
  }
  name.ok = true;
  // The host outranks validity: unflagged bytes C3 A9 read as "é" from Unix (host 3) but as "├⌐"
  // from MS-DOS (host 0). Plain ASCII comes out the same either way.
  const bool code_page = !utf8_flag && (names_in_dos_code_page(version_made_by) || !utf8);
  name.text = code_page ? cp437_to_utf8(raw) : std::string(raw);
  return name;
}

MemberName member_name(const MemberFields& fields, std::span<const std::uint8_t> central_extra) {
  return member_name(fields.name, fields.utf8(), fields.version_made_by, central_extra);
}

MemberName member_name(const ZipEntry& entry) { return member_name(entry, entry.extra); }

// Ignores ok, so a refused name is still shown, in its code page 437 reading.
std::string printable_member_name(const MemberFields& fields,
                                  std::span<const std::uint8_t> central_extra) {
  // The text is UTF-8 in every case, so this only masks control characters.
  return printable_text(member_name(fields, central_extra).text);
}

std::string printable_member_name(const ZipEntry& entry) {
  return printable_member_name(entry, entry.extra);
}

}  // namespace ziplib
