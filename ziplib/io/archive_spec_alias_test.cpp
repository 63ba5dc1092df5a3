/*
 * Checks the short names dos_aliases gives to whole folders, and the plain-name test it relies on.
 * A helper sorts a folder's names, runs dos_aliases and returns a map from name to alias, which
 * the tests compare as a whole, so an alias too many fails as surely as a wrong one. Numbers
 * depend on byte order and on the other names in the folder, so each expected alias holds only for
 * its full list.
 */
#include "ziplib/io/archive_spec_alias.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace ziplib {
namespace {

// The aliases of one folder, by name; names without one are left out.
std::map<std::string, std::string> aliases_of(std::vector<std::string> names) {
  // dos_aliases needs its input in byte order; sorting here lets the tables list names in any
  // order. Its result lines up by index with the sorted names.
  std::sort(names.begin(), names.end());
  std::vector<std::string> aliases = dos_aliases(names);
  std::map<std::string, std::string> out;
  for (std::size_t i = 0; i < names.size(); ++i)
    if (!aliases[i].empty()) out[names[i]] = aliases[i];
  return out;
}

using Aliases = std::map<std::string, std::string>;

TEST(DosAliases, RuleTable) {
  // In the last row a b.zip skips AB~1, held by ab~1.zip, and takes AB~2.ZIP, since AB~2.ZIP.txt
  // is a different name; a+b.zip then skips AB~3 and gets AB~4. The literal after \xFE is split
  // because a and b are hex digits and would join the escape.
  struct Case {
    const char* what;
    std::vector<std::string> folder;
    Aliases expected;
  } cases[] = {
      {"the examples",
       {"backup_2024001.zip", "my file (2).zip", "x.y.zip", "\xC3\x84\xC3\x96\xC3\x9C.zip"},
       {{"backup_2024001.zip", "BACKUP~1.ZIP"},
        {"my file (2).zip", "MYFILE~1.ZIP"},
        {"x.y.zip", "XY~1.ZIP"},
        {"\xC3\x84\xC3\x96\xC3\x9C.zip", "_~1.ZIP"}}},
      {"plain names keep their name",
       {"PKZ110EI.ZIP", "tools.zip", "A-1.ZIP", "~FOO.ZIP", "a.ZiP", "12345678.zip"},
       {}},
      {"every usable character counts, upper-cased; others are dropped",
       {"a~b-c_d e.zip", "caf\xC3\xA9.Zip",
        "\xFF\xFE"
        "ab.ZIP",
        "123456789.zip"},
       {{"a~b-c_d e.zip", "A~B-C_~1.ZIP"},
        {"caf\xC3\xA9.Zip", "CAF~1.ZIP"},
        {"\xFF\xFE"
         "ab.ZIP",
         "AB~1.ZIP"},
        {"123456789.zip", "123456~1.ZIP"}}},
      {"no usable character",
       {" .zip", "!!.zip", "\xE6\x97\xA5.zip"},
       {{" .zip", "_~1.ZIP"}, {"!!.zip", "_~2.ZIP"}, {"\xE6\x97\xA5.zip", "_~3.ZIP"}}},
      {"dot-files and other extensions get none",
       {".hidden long name.zip", ".zip", "data.zipx", "long name.txt", "x y.zip.bak", "setup.exe",
        "long name.zi"},
       {}},
      {"case twins: the later ones in byte order",
       {"TOOLS.ZIP", "Tools.zip", "tools.zip"},
       {{"Tools.zip", "TOOLS~1.ZIP"}, {"tools.zip", "TOOLS~2.ZIP"}}},
      {"an existing name is skipped, earlier or later in byte order",
       {"BACKUP~1.ZIP", "backup 1.zip", "backup 2.zip", "backup~3.zip"},
       {{"backup 1.zip", "BACKUP~2.ZIP"}, {"backup 2.zip", "BACKUP~4.ZIP"}}},
      {"an existing name in another case, and one that is no archive",
       {"ab~1.zip", "a b.zip", "AB~2.ZIP.txt", "AB~3.zip", "a+b.zip", "a_b.zip"},
       {{"a b.zip", "AB~2.ZIP"}, {"a+b.zip", "AB~4.ZIP"}}},
  };
  for (const Case& c : cases) EXPECT_EQ(aliases_of(c.folder), c.expected) << c.what;
}

TEST(DosAliases, StemsAreCutOnlyAsFarAsTheNumberNeeds) {
  std::vector<std::string> folder;
  Aliases expected;
  for (int i = 1; i <= 12; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "backup_2024%03d.zip", i);
    folder.push_back(name);
    expected[name] = (i < 10 ? "BACKUP~" : "BACKU~") + std::to_string(i) + ".ZIP";
  }
  // A second stem whose cut form meets the first one's: BACKU~10 is taken.
  for (int i = 1; i <= 10; ++i) {
    // Starting at 101 keeps three digits, so byte order is number order. The tenth name is cut to
    // BACKU~10, finds 10 to 12 taken by the first stem, and gets 13.
    std::string name = "backux " + std::to_string(100 + i) + ".zip";
    folder.push_back(name);
    expected[name] = i < 10 ? "BACKUX~" + std::to_string(i) + ".ZIP" : "BACKU~13.ZIP";
  }
  // A short stem is not cut at all.
  const std::string marks = " !#$%&()+=";
  // The marks stand in ascending byte order, so position i gets number i + 1; the last, a=b.zip,
  // gets AB~10.ZIP.
  for (std::size_t i = 0; i < marks.size(); ++i) {
    std::string name = std::string("a") + marks[i] + "b.zip";
    folder.push_back(name);
    expected[name] = "AB~" + std::to_string(i + 1) + ".ZIP";
  }
  EXPECT_EQ(aliases_of(folder), expected);

  // Past ~999 the stem keeps three characters.
  std::vector<std::string> many;
  for (int i = 0; i < 1001; ++i) many.push_back("backup_" + std::to_string(10000 + i) + ".zip");
  Aliases big = aliases_of(many);
  // Number 999 leaves 8 - 1 - 3 = 4 characters for the stem, and 1000 leaves 3.
  EXPECT_EQ(big["backup_10998.zip"], "BACK~999.ZIP");
  EXPECT_EQ(big["backup_10999.zip"], "BAC~1000.ZIP");
}

TEST(DosAliases, PlainNameForm) {
  for (const char* name : {"A", "A.", "ABCDEFGH.ZIP", "~.~", "A-B_C~D.Z1"})
    EXPECT_TRUE(is_plain_dos_name(name)) << name;
  // A.B.C fails on its characters, not its length: the extension is B.C, and a dot is not allowed
  // there.
  for (const char* name :
       {"", ".ZIP", "ABCDEFGHI.ZIP", "A.ZIPX", "A.B.C", "A B.ZIP", "A+B.ZIP", "\xC3\x84.ZIP"})
    EXPECT_FALSE(is_plain_dos_name(name)) << name;
}

}  // namespace
}  // namespace ziplib
