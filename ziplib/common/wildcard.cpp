/*
 * Matches a name against a pattern in a single loop, without recursion or allocation, remembering
 * one restart point for mismatches.
 */
#include "ziplib/common/wildcard.h"

#include "ziplib/common/ascii.h"

namespace ziplib {

bool wildcard_match(std::string_view pattern, std::string_view name, WildcardRules rules) {
  if (rules.leading_dot_only_by_dot && !name.empty() && name[0] == '.' &&
      (pattern.empty() || pattern[0] != '.'))
    return false;
  auto same = [&](char p, char n) {
    return rules.ignore_case ? ascii_upper(p) == ascii_upper(n) : p == n;
  };
  // Greedy, with backtracking to the last '*' only.
  std::size_t p = 0, n = 0, star = std::string_view::npos, resume = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = n;
    } else if (p < pattern.size() && (pattern[p] == '?' || same(pattern[p], name[n]))) {
      ++p;
      ++n;
    } else if (star != std::string_view::npos) {
      // Lets the last '*' take one more character and retries behind it: "*Z" against "abz"
      // restarts at n = 1, then 2, where Z meets z.
      p = star + 1;
      n = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

}  // namespace ziplib
