// DOS wildcards: '*' stands for any run of characters (none included), '?'
// for exactly one; every other character stands for itself. A '*' or '?'
// in the pattern is a wildcard even where the name holds one too.
//
// The archive names of pkunzip and rezip and the members pkunzip picks
// match with case ignored (ASCII letters only, see ascii.h); veldor's
// deletions match case as it is, and a name that begins with '.' (a hidden
// file) only by a pattern that begins with '.' too.
#pragma once

#include <string_view>

namespace ziplib {

struct WildcardRules {
  bool ignore_case = true;
  bool leading_dot_only_by_dot = false;
};

// Backtracks to the last '*' only: at most the pattern's length times the
// name's steps, whatever the two hold.
bool wildcard_match(std::string_view pattern, std::string_view name, WildcardRules rules = {});

}  // namespace ziplib
