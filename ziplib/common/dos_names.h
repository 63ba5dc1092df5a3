// The characters of DOS file names.
#pragma once

#include <string_view>

#include "ziplib/common/ascii.h"

namespace ziplib {

// What a plain 8.3 name is made of here (and what a short name is built
// from): letters, digits, '_', '-' and '~'.
constexpr bool is_plain_dos_name_char(char c) {
  return is_ascii_letter_or_digit(c) || c == '_' || c == '-' || c == '~';
}

// What DOS refuses in a file name: the control characters and
// " + , : ; < = > [ ] | * ?.
constexpr bool is_forbidden_dos_name_char(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte < 0x20 || std::string_view("\"+,:;<=>[]|*?").find(c) != std::string_view::npos;
}

}  // namespace ziplib
