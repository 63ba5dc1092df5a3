// Text in code page 437 and UTF-8.
//
// DOS zippers stored names in the machine's code page, which for the
// archives this tool chain meets is code page 437 ("TEST.TXT", but also
// box-drawing and accented letters); everything here shows and writes
// UTF-8. Which bytes of a member's name are which is member_name.h's rule.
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

// Text from outside (a command-line word, a file's name) as a message may
// show it: UTF-8 as it is, anything that is not valid UTF-8 read as code
// page 437 instead, with every control character replaced by '?', so that
// it can never move the cursor or end a line.
std::string printable_text(std::string_view text);

}  // namespace ziplib
