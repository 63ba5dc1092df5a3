// The temporary file's name: hidden, beside the name it stands for, never
// the same twice, and short enough for any file system even for a long name
// of many-byte characters.
#include "ziplib/io/temporary_name.h"

#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <string>

namespace ziplib {
namespace {

bool valid_utf8(const std::string& s) {
  for (std::size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    for (std::size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += n;
  }
  return true;
}

TEST(TemporaryName, HiddenBesideTheNameWithTwelveRandomLettersAndNewEachTime) {
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    std::string t = temporary_name_beside("f.txt");
    ASSERT_EQ(t.size(), std::string(".f.txt.").size() + 12 + 4) << t;
    EXPECT_EQ(t.substr(0, 7), ".f.txt.");
    EXPECT_EQ(t.substr(t.size() - 4), ".tmp");
    for (char c : t.substr(7, 12)) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << t;
    seen.insert(t);
  }
  EXPECT_EQ(seen.size(), 50u) << "the same name twice";
}

TEST(TemporaryName, ALongNameIsCutAtACharacterBoundary) {
  // 'a' then two-byte characters: byte 100 falls inside one of them.
  std::string name = "a";
  while (name.size() < 250) name += "\xC3\xA9";  // U+00E9
  std::string t = temporary_name_beside(name);
  EXPECT_LE(t.size(), 1 + 100 + 1 + 12 + 4) << t;
  EXPECT_TRUE(valid_utf8(t)) << "a character was cut in two";
  EXPECT_EQ(t.substr(1, 99), name.substr(0, 99));
  std::string ascii(200, 'x');
  EXPECT_EQ(temporary_name_beside(ascii).substr(0, 102), "." + std::string(100, 'x') + ".");
}

}  // namespace
}  // namespace ziplib
