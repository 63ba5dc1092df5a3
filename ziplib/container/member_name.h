// The one name of a member: what the listing shows, what testing and
// extraction report, what -i and -x match, what extraction writes and what
// rezip's reports name.
//
// Zippers that write a code page name for old readers may add an "Info-ZIP
// Unicode Path" extra block (0x7075) with the real name in UTF-8, tied to
// the header's name by its CRC-32: when that still matches (a tool that
// renamed the member without updating the block makes it stale) and the
// name in it is UTF-8, it is the member's name.
//
// Otherwise the header's name is, read as its zipper wrote it:
//   - UTF-8 when general-purpose bit 11 says so (a flagged name that is not
//     valid UTF-8 is refused: it is no name);
//   - without the flag, in the DOS code page (437 for the archives met here)
//     when the high byte of "version made by" names a system whose zippers
//     wrote it: 0 (MS-DOS and OS/2 on FAT; also a whole field of 0, as old
//     PKZIP wrote it), 6 (OS/2 HPFS), 10 (Windows NTFS) or 14 (VFAT);
//   - without the flag from Unix, OS X and every other system, the bytes
//     the file system held, which are UTF-8 on today's systems (Info-ZIP's
//     zip on Linux stores them so, and never sets the flag): a name that is
//     valid UTF-8 is taken as UTF-8, and one that is not (the bytes of some
//     other locale) is read as code page 437, so that it still converts.
// The central directory's "version made by" decides for the local header's
// name too, which has none of its own.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "ziplib/container/central_directory.h"
#include "ziplib/container/member_fields.h"

namespace ziplib {

struct MemberName {
  // The name as UTF-8. When !ok, the header's bytes read as code page 437,
  // for messages.
  std::string text;
  bool ok = false;     // false: the name is flagged UTF-8 but is not
  std::string reason;  // why not, when !ok
};

// Whether a name without the UTF-8 flag, from the system that the high
// byte of `version_made_by` names, is in the DOS code page.
bool names_in_dos_code_page(std::uint16_t version_made_by);

// The name of a member whose header name is `raw`, flagged UTF-8 or not,
// made on the system `version_made_by` names, with the central directory's
// extra field `extra`.
MemberName member_name(std::string_view raw, bool utf8_flag, std::uint16_t version_made_by,
                       std::span<const std::uint8_t> extra);
MemberName member_name(const MemberFields& fields, std::span<const std::uint8_t> central_extra);
MemberName member_name(const ZipEntry& entry);

// The name as a message shows it: member_name()'s text, with every control
// character replaced by '?'.
std::string printable_member_name(const MemberFields& fields,
                                  std::span<const std::uint8_t> central_extra);
std::string printable_member_name(const ZipEntry& entry);

// The name of the Unicode Path block (0x7075) in `extra`, when there is one
// that still belongs to the header name `raw` and is valid UTF-8.
std::optional<std::string> unicode_path_name(std::string_view raw,
                                             std::span<const std::uint8_t> extra);

}  // namespace ziplib
