// Member names as text.
//
// DOS zippers stored names in the machine's code page, which for the
// archives this tool chain meets is code page 437 ("TEST.TXT", but also
// box-drawing and accented letters). Later zippers set general-purpose flag
// bit 11 to say the name is UTF-8. The file system here wants UTF-8, so a
// name without the flag is converted byte by byte, and a name with the flag
// is checked: a broken UTF-8 name is refused rather than written as is.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace ziplib {

// Code page 437 to UTF-8. Bytes below 0x80 are ASCII and are kept as they
// are (control bytes included: the path check refuses those); bytes from
// 0x80 up become their Unicode characters, so every input converts.
std::string cp437_to_utf8(std::string_view raw);

// True when text is well-formed UTF-8: no stray continuation bytes, no
// overlong forms, no UTF-16 surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view text);

struct MemberNameText {
  bool ok = false;
  std::string utf8;    // the name as UTF-8, when ok
  std::string reason;  // why not, otherwise
};

// The name of a member as UTF-8, from its raw bytes and whether the entry has
// the UTF-8 flag (general-purpose bit 11).
MemberNameText member_name_to_utf8(std::string_view raw, bool utf8_flag);

// The name as a message may show it: UTF-8 (a flagged name that is not valid
// UTF-8 is read as code page 437 instead), with every control character
// replaced by '?', so a name can never move the cursor or end a line.
std::string printable_member_name(std::string_view raw, bool utf8_flag);

}  // namespace ziplib
