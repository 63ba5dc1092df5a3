#include "ziplib/common/wildcard.h"

#include <gtest/gtest.h>

namespace ziplib {
namespace {

constexpr WildcardRules kVeldorRules{.ignore_case = false, .leading_dot_only_by_dot = true};

// pkunzip's and rezip's archive names and pkunzip's member names.
TEST(WildcardMatch, DosPatternsIgnoreCase) {
  struct Case {
    const char* pattern;
    const char* name;
    bool match;
  } cases[] = {
      {"*.ZIP", "a.zip", true},
      {"*.ZIP", "A.ZIP", true},
      {"*.ZIP", "a.zip.bak", false},
      {"*.ZIP", ".zip", true},
      {"?.ZIP", "ab.zip", false},
      {"??.ZIP", "ab.zip", true},
      {"A*B*.ZIP", "axxbyy.Zip", true},
      {"A*B*.ZIP", "axxyy.zip", false},
      {"*", "", true},
      {"TEST.ZIP", "test.zip", true},
      {"*Z", "abz", true},
      {"*.*", "noext", false},
      {"*.*", "x.y", true},
      // A name holding a '*' where the pattern has one.
      {"*", "*x", true},
      {"A*", "a*b", true},
      {"*.ZIP", "*.b.zip", true},
      {"*?", "*", true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(wildcard_match(c.pattern, c.name), c.match) << c.pattern << " vs " << c.name;
}

// veldor's deletions: case as it is, hidden files only by a leading ".".
TEST(WildcardMatch, CaseAsItIsAndHiddenNamesOnlyByADot) {
  struct Case {
    const char* pattern;
    const char* name;
    bool match;
  } cases[] = {
      {"123.123", "123.123", true},
      {"123.123", "123.124", false},
      {"*", "ANY.ZIP", true},
      {"*.ZIP", "A.ZIP", true},
      {"*.ZIP", "A.ZIP.OLD", false},
      {"?.ZIP", "AB.ZIP", false},
      {"A*B*C", "AxxBxxC", true},
      {"A*B*C", "AxxBxx", false},
      {"*", ".hidden", false},
      {".*", ".hidden", true},
      {"a", "A", false},
      {"**?", "x", true},
      {"*", "*X", true},
      {"*X", "*X", true},
      {"A*", "A*B", true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(wildcard_match(c.pattern, c.name, kVeldorRules), c.match)
        << c.pattern << " vs " << c.name;
}

// The two rules are independent of each other, and case is ASCII case
// only: the bytes of other letters match only themselves.
TEST(WildcardMatch, EachRuleAlone) {
  struct Case {
    const char* pattern;
    const char* name;
    WildcardRules rules;
    bool match;
  } cases[] = {
      {"*", ".hidden", {}, true},
      {"*", ".HIDDEN", {.ignore_case = true, .leading_dot_only_by_dot = true}, false},
      {".H*", ".hidden", {.ignore_case = true, .leading_dot_only_by_dot = true}, true},
      {"?hidden", ".hidden", {.ignore_case = true, .leading_dot_only_by_dot = true}, false},
      {"", ".x", {.ignore_case = true, .leading_dot_only_by_dot = true}, false},
      {"a.zip", "A.ZIP", {.ignore_case = false, .leading_dot_only_by_dot = false}, false},
      {"*.zip", "A.zip", {.ignore_case = false, .leading_dot_only_by_dot = false}, true},
      {"\xC3\xA4*", "\xC3\x84.zip", {}, false},  // a-umlaut and A-umlaut in UTF-8
      {"\xC3\xA4*", "\xC3\xA4.zip", {}, true},
      {"[", "{", {}, false},  // one apart from a letter, but no letter
      {"@", "`", {}, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(wildcard_match(c.pattern, c.name, c.rules), c.match) << c.pattern << " vs " << c.name;
}

}  // namespace
}  // namespace ziplib
