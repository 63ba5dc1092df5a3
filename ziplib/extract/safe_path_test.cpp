/*
 * Checks make_safe_path() against a table of names to keep, a table of names to refuse with a
 * piece of the expected reason, and every string of one to six characters from a small alphabet.
 * The tables fix exact results; the walk checks properties that must hold for whatever is
 * accepted.
 */
#include "ziplib/extract/safe_path.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ziplib {
namespace {

struct KeptCase {
  std::string name;
  std::string relative;
  bool is_directory;
};

TEST(SafePath, KeepsOrdinaryNamesWithEitherSeparator) {
  // Bytes above 0x7F and spaces at either end must come through unchanged.
  const std::vector<KeptCase> cases = {
      {"README.TXT", "README.TXT", false},
      {"dir/file.txt", "dir/file.txt", false},
      {"DOS\\SUB\\FILE.EXE", "DOS/SUB/FILE.EXE", false},
      {"mixed/sub\\file", "mixed/sub/file", false},
      {"dir/", "dir", true},
      {"DIR\\SUB\\", "DIR/SUB", true},
      {"./a/./b", "a/b", false},
      {"...", "...", false},  // three dots is an ordinary name
      {"a..b/..c/d..", "a..b/..c/d..", false},
      {"ab:y", "ab:y", false},  // a colon past the start is no drive
      {"1:/x", "1:/x", false},  // nor is a digit and a colon
      {"caf\xC3\xA9/\xE2\x94\x82", "caf\xC3\xA9/\xE2\x94\x82", false},
      {" lead and trail ", " lead and trail ", false},
  };
  for (const KeptCase& c : cases) {
    SafePath p = make_safe_path(c.name);
    EXPECT_TRUE(p.ok) << c.name << ": " << p.reason;
    EXPECT_EQ(p.relative(), c.relative) << c.name;
    EXPECT_EQ(p.is_directory, c.is_directory) << c.name;
    for (const std::string& part : p.components) {
      EXPECT_FALSE(part.empty()) << c.name;
      EXPECT_EQ(part.find_first_of("/\\"), std::string::npos) << c.name;
      // Equality, not a search: "d.." ends in two dots and is still a plain name.
      EXPECT_NE(part, "..") << c.name;
      EXPECT_NE(part, ".") << c.name;
    }
  }
}

struct RefusedCase {
  std::string name;
  std::string reason_contains;
};

TEST(SafePath, RefusesEveryFormThatCouldLeaveTheFolder) {
  // The NUL case passes its length, since a bare literal would end at the NUL and test the
  // acceptable name "a".
  const std::vector<RefusedCase> cases = {
      {"", "empty"},
      {"/etc/passwd", "absolute"},
      {"\\WINDOWS\\WIN.INI", "absolute"},
      {"\\\\server\\share\\x", "absolute"},
      {"//server/share/x", "absolute"},
      {"C:\\AUTOEXEC.BAT", "drive"},
      {"c:x", "drive"},
      {"x:y", "drive"},
      {"Z:/x", "drive"},
      {"./C:/x", "drive"},
      {".\\.\\c:x", "drive"},
      {"..", ".."},
      {"../x", ".."},
      {"..\\x", ".."},
      {"a/../../x", ".."},
      {"a\\..\\..\\x", ".."},
      {"a/..\\..\\x", ".."},
      {"a/b/..", ".."},
      {"a/b/../", ".."},
      {"a//b", "empty component"},
      {"a\\\\b", "empty component"},
      {"a/\\b", "empty component"},
      {"dir//", "empty component"},
      {".", "no file"},
      {"./", "no file"},
      {std::string("a\0b", 3), "control"},
      {"line\nbreak", "control"},
      {"cr\rname", "control"},
      {"tab\tname", "control"},
      {"ctrlz\x1A", "control"},
      {"del\x7F", "control"},
      {"\x1B[31mred", "control"},
  };
  for (const RefusedCase& c : cases) {
    SafePath p = make_safe_path(c.name);
    EXPECT_FALSE(p.ok) << "accepted: " << c.name;
    // For "a/b/.." two components were already split off when the fault showed; none may remain in
    // the result.
    EXPECT_TRUE(p.components.empty()) << c.name;
    EXPECT_NE(p.reason.find(c.reason_contains), std::string::npos)
        << c.name << " gave reason: " << p.reason;
  }
}

// Whatever bytes come in, an accepted path never climbs: every component is
// plain. Walk all short names over an alphabet of the characters that matter.
TEST(SafePath, NoShortNameOverDangerousCharactersEscapes) {
  const std::string alphabet = "./\\a:";
  std::string name;
  int accepted = 0;
  for (int len = 1; len <= 6; ++len) {
    // Each digit indexes the alphabet, so {0, 0, 1} spells "../".
    std::vector<int> digits(len, 0);
    for (;;) {
      name.clear();
      for (int d : digits) name += alphabet[d];
      SafePath p = make_safe_path(name);
      if (p.ok) {
        ++accepted;
        ASSERT_FALSE(p.components.empty()) << name;
        for (const std::string& part : p.components) {
          ASSERT_FALSE(part.empty() || part == "." || part == "..") << name;
          ASSERT_EQ(part.find_first_of("/\\"), std::string::npos) << name;
        }
        // The components cannot show this: "/a" split into "a" would pass the checks above.
        ASSERT_NE(name[0], '/') << name;
        ASSERT_NE(name[0], '\\') << name;
      }
      // Counts up like an odometer in base 5: {0, 4} wraps its last digit and becomes {1, 0}. When
      // the first digit wraps too, i reaches -1 and this length is done.
      int i = len - 1;
      while (i >= 0 && ++digits[i] == static_cast<int>(alphabet.size())) digits[i--] = 0;
      if (i < 0) break;
    }
  }
  // Without this, a make_safe_path() that refused everything would pass the walk.
  EXPECT_GT(accepted, 100);
}

}  // namespace
}  // namespace ziplib
