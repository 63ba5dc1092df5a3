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
std::map<std::string, std::string> aliases_of(const std::vector<std::string>& names) {
  std::vector<std::string> aliases = dos_aliases(names);
  std::map<std::string, std::string> out;
  for (std::size_t i = 0; i < names.size(); ++i)
    if (!aliases[i].empty()) out[names[i]] = aliases[i];
  return out;
}

using Aliases = std::map<std::string, std::string>;

// The values are the rule's own: the same on every system (this test runs
// on Windows too) and whatever else the folder holds.
TEST(DosAliases, RuleTable) {
  struct Case {
    const char* what;
    std::vector<std::string> folder;
    Aliases expected;
  } cases[] = {
      {"the examples",
       {"backup_2024001.zip", "my file (2).zip", "x.y.zip", "\xC3\x84\xC3\x96\xC3\x9C.zip"},
       {{"backup_2024001.zip", "BN56VL~5.ZIP"},
        {"my file (2).zip", "MB4WEZ~5.ZIP"},
        {"x.y.zip", "XCY65U~4.ZIP"},
        {"\xC3\x84\xC3\x96\xC3\x9C.zip", "_XXON5~3.ZIP"}}},
      {"plain names keep their name",
       {"PKZ110EI.ZIP", "tools.zip", "A-1.ZIP", "~FOO.ZIP", "a.ZiP", "12345678.zip"},
       {}},
      {"the first usable character, upper-cased",
       {"a~b-c_d e.zip", "caf\xC3\xA9.Zip",
        "\xFF\xFE"
        "ab.ZIP",
        "123456789.zip", "~foo bar.zip", "-x y.zip"},
       {{"a~b-c_d e.zip", "A3VR3E~9.ZIP"},
        {"caf\xC3\xA9.Zip", "CLN4F2~9.ZIP"},
        {"\xFF\xFE"
         "ab.ZIP",
         "A7XZMA~6.ZIP"},
        {"123456789.zip", "10TKBF~7.ZIP"},
        {"~foo bar.zip", "~9B6YH~4.ZIP"},
        {"-x y.zip", "-ZONT4~6.ZIP"}}},
      {"no usable character",
       {" .zip", "!!.zip", "\xE6\x97\xA5.zip"},
       {{" .zip", "_201GQ~2.ZIP"},
        {"!!.zip", "_EFO5N~3.ZIP"},
        {"\xE6\x97\xA5.zip", "_5OAVN~2.ZIP"}}},
      {"dot-files and other extensions get none",
       {".hidden long name.zip", ".zip", "data.zipx", "long name.txt", "x y.zip.bak", "setup.exe",
        "long name.zi"},
       {}},
      {"case twins: the later ones in byte order, each by its own bytes",
       {"tools.zip", "TOOLS.ZIP", "Tools.zip"},
       {{"Tools.zip", "T370JW~1.ZIP"}, {"tools.zip", "T92PSM~2.ZIP"}}},
      {"names that look like aliases take none from others",
       {"BM3SMA~2.ZIP", "backup 1.zip", "ABQHQ9~2.zip", "a b.zip", "a+b.zip"},
       {{"backup 1.zip", "BM3SMA~2.ZIP"},
        {"a b.zip", "ABQHQ9~2.ZIP"},
        {"a+b.zip", "A045MS~6.ZIP"}}},
  };
  for (const Case& c : cases) EXPECT_EQ(aliases_of(c.folder), c.expected) << c.what;
}

// What veldor's run depends on: an archive keeps its short name while
// others come and go, whether they sort before it, share its first
// characters, are named like its short name or share it.
TEST(DosAliases, ANameKeepsItsAliasWhateverElseTheFolderHolds) {
  const std::string name = "backup_2024b.zip";
  const std::string alias = "BBTP0V~5.ZIP";
  std::vector<std::string> many;
  for (int i = 0; i < 2000; ++i) {
    char other[32];
    std::snprintf(other, sizeof other, "backup_%07d.zip", i);
    many.push_back(other);
  }
  const std::vector<std::vector<std::string>> folders = {
      {},
      {"backup_2024a.zip"},
      {"backup_2024a.zip", "backup_2024c.zip", "BACKUP.ZIP", "backup_2024.zip"},
      {"BBTP0V~5.ZIP"},
      {"bbtp0v~5.zip", "BBTP0V~1.ZIP", "BACKUP~1.ZIP"},
      {"BACKUP_2024B.ZIP", "Backup_2024b.zip"},
      {".backup_2024b.zip", "backup_2024b.zip.bak", "backup_2024b"},
      many,
  };
  for (const std::vector<std::string>& around : folders) {
    std::vector<std::string> folder = around;
    folder.push_back(name);
    // In either order: the order the system lists a folder in does not
    // matter either.
    for (int turn = 0; turn < 2; ++turn) {
      const std::vector<std::string> aliases = dos_aliases(folder);
      const auto at = std::find(folder.begin(), folder.end(), name) - folder.begin();
      EXPECT_EQ(aliases[at], alias) << folder.size() << " names, first " << folder[0];
      std::reverse(folder.begin(), folder.end());
    }
  }
  EXPECT_EQ(dos_alias_of(name), alias);
}

TEST(DosAliases, NamesThatShareAnAliasAreRare) {
  // The hash spreads names that differ in a digit or two: 10,000 of them
  // share no alias (about 0.09 pairs are to be expected).
  std::map<std::string, std::string> seen;
  for (int i = 0; i < 10000; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "backup_%07d.zip", 2024001 + i);
    const std::string alias = dos_alias_of(name);
    ASSERT_TRUE(is_dos_alias_form(alias.substr(0, 8))) << alias;
    ASSERT_EQ(alias.substr(8), ".ZIP");
    const auto [at, added] = seen.try_emplace(alias, name);
    EXPECT_TRUE(added) << name << " and " << at->second << " are both " << alias;
  }
  // Two names that do meet (found by search): both keep it.
  EXPECT_EQ(dos_alias_of("backup_0023075.zip"), "B0YJGC~6.ZIP");
  EXPECT_EQ(dos_alias_of("backup_0037465.zip"), "B0YJGC~6.ZIP");
  EXPECT_EQ(
      aliases_of({"backup_0023075.zip", "backup_0037465.zip"}),
      (Aliases{{"backup_0023075.zip", "B0YJGC~6.ZIP"}, {"backup_0037465.zip", "B0YJGC~6.ZIP"}}));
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

TEST(DosAliases, AliasForm) {
  for (const char* base : {"BN56VL~5", "bn56vl~5", "_XXON5~3", "~9B6YH~4", "-ZONT4~6", "BACKUP~1"})
    EXPECT_TRUE(is_dos_alias_form(base)) << base;
  for (const char* base : {"", "BN56VL~0", "BN56VL~", "BN56V~5", "BN56VL5~", "BN56VLX~5",
                           "B_56VL~5", "B~56VL~5", "+N56VL~5", "BN56VL~5.ZIP", "AB~1", "BACKU~10"})
    EXPECT_FALSE(is_dos_alias_form(base)) << base;
}

}  // namespace
}  // namespace ziplib
