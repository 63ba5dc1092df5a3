// The one name of a member: what the listing shows, what testing and
// extraction report, what -i and -x match and what extraction writes.
//
// A member's header holds its name in code page 437, or in UTF-8 when
// general-purpose bit 11 says so (cp437.h). Zippers that write a code page
// name for old readers may add an "Info-ZIP Unicode Path" extra block
// (0x7075) with the real name in UTF-8, tied to the header's name by its
// CRC-32: when that still matches (a tool that renamed the member without
// updating the block makes it stale) and the name in it is UTF-8, it is the
// member's name. A header name flagged UTF-8 is its own name.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "ziplib/container/central_directory.h"

namespace ziplib {

struct MemberName {
  // The name as UTF-8. When !ok, the header's bytes read as code page 437,
  // for messages.
  std::string text;
  bool ok = false;     // false: the name is flagged UTF-8 but is not
  std::string reason;  // why not, when !ok
};

// The name of a member whose header name is `raw`, flagged UTF-8 or not,
// with the central directory's extra field `extra`.
MemberName member_name(std::string_view raw, bool utf8_flag, std::span<const std::uint8_t> extra);
MemberName member_name(const ZipEntry& entry);

// The name of the Unicode Path block (0x7075) in `extra`, when there is one
// that still belongs to the header name `raw` and is valid UTF-8.
std::optional<std::string> unicode_path_name(std::string_view raw,
                                             std::span<const std::uint8_t> extra);

}  // namespace ziplib
