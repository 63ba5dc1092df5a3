#include "ziplib/io/archive_spec.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "ziplib/test_support/zip_test_folder.h"

namespace ziplib {
namespace {

std::vector<std::string> displays(const SpecExpansion& e) {
  std::vector<std::string> out;
  for (const SpecMatch& m : e.matches) out.push_back(m.display);
  return out;
}

TEST(ExpandArchiveSpec, DosRulesOnARealFolder) {
  testing::TestFolder dir;
  for (const char* name : {"b.zip", "A.ZIP", "c.Zip", "notes.txt", "d.zip.bak", ".hidden.zip",
                           "Zips/Old/x.zip", "Zips/Old/Y.ZIP", "zips/other.zip", "Zips/Old/README"})
    dir.write(name, "x");
  std::filesystem::create_directory(dir / "folder.zip");
  std::filesystem::current_path(dir.path());

  struct Case {
    std::string spec;
    std::vector<std::string> expected;  // displays; empty: an error
  } cases[] = {
      {"*", {"A.ZIP", "b.zip", "c.Zip"}},  // byte order, folders and dot names left out
      {"*.ZIP", {"A.ZIP", "b.zip", "c.Zip"}},
      {"B", {"b.zip"}},
      {"?.ZIP", {"A.ZIP", "b.zip", "c.Zip"}},
      {"NOTES.TXT", {"notes.txt"}},
      {"ZIPS/OLD/*", {"ZIPS/OLD/Y.ZIP", "ZIPS/OLD/x.zip"}},  // folder part as typed
      {"zips/*", {"zips/other.zip"}},                        // exact folder name wins
      {"ZIPS/OLD/", {"ZIPS/OLD/Y.ZIP", "ZIPS/OLD/x.zip"}},
      {"./ZIPS/OLD/X", {"./ZIPS/OLD/x.zip"}},
      {"E*", {}},
      {"NOPE/*", {}},
      {"", {}},
  };
  for (const Case& c : cases) {
    SpecExpansion e = expand_archive_spec(c.spec);
    if (c.expected.empty()) {
      EXPECT_FALSE(e.ok()) << c.spec;
      EXPECT_FALSE(e.error.empty());
    } else {
      EXPECT_TRUE(e.ok()) << c.spec << ": " << e.error;
      EXPECT_EQ(displays(e), c.expected) << c.spec;
    }
  }
  // An absolute folder part, typed in another case than on disk.
  SpecExpansion absolute = expand_archive_spec(dir.path() + "/ZIPS/OLD/?");
  ASSERT_TRUE(absolute.ok()) << absolute.error;
  ASSERT_EQ(absolute.matches.size(), 2u);
  EXPECT_EQ(absolute.matches[0].display, dir.path() + "/ZIPS/OLD/Y.ZIP");
  EXPECT_EQ(absolute.matches[0].path, dir.path() + "/Zips/Old/Y.ZIP");
  EXPECT_EQ(absolute.matches[1].name, "x.zip");

  // Paths open what they name, whatever case the folder part was typed in.
  SpecExpansion e = expand_archive_spec("ZIPS/OLD/X");
  ASSERT_TRUE(e.ok());
  EXPECT_EQ(e.matches[0].path, "Zips/Old/x.zip");
  EXPECT_TRUE(std::filesystem::exists(e.matches[0].path));
  std::filesystem::current_path("/");
}

// Where the file system keeps names that differ only in case apart (Linux),
// the exact name wins, else every such name; where it takes them for one
// name (Windows), that name is found in any case.
TEST(ExpandArchiveSpec, ExactNameWinsOverOtherCases) {
  testing::TestFolder dir;
  for (const char* name : {"test.zip", "TEST.ZIP", "Test.zip"}) dir.write(name, "x");
  std::filesystem::current_path(dir.path());
  const bool case_twins = std::distance(std::filesystem::directory_iterator("."),
                                        std::filesystem::directory_iterator()) == 3;
  if (case_twins) {
    EXPECT_EQ(displays(expand_archive_spec("TEST")), std::vector<std::string>{"TEST.ZIP"});
    EXPECT_EQ(displays(expand_archive_spec("test.zip")), std::vector<std::string>{"test.zip"});
    // No exact name: every name that differs only in case.
    EXPECT_EQ(displays(expand_archive_spec("tEST.zip")),
              (std::vector<std::string>{"TEST.ZIP", "Test.zip", "test.zip"}));
  } else {
    for (const char* spec : {"TEST", "test.zip", "tEST.zip"})
      EXPECT_EQ(displays(expand_archive_spec(spec)), std::vector<std::string>{"test.zip"}) << spec;
  }
  // A folder: the exact name, else the one that differs in case.
  std::filesystem::create_directory(dir / "Sub");
  dir.write("Sub/x.zip", "x");
  for (const char* spec : {"Sub/X", "SUB/x.ZIP"}) {
    SpecExpansion e = expand_archive_spec(spec);
    ASSERT_TRUE(e.ok()) << spec << ": " << e.error;
    EXPECT_EQ(e.matches[0].path, "Sub/x.zip") << spec;
  }
  std::filesystem::current_path("/");
}

TEST(ExpandArchiveSpec, ShortNamesMatchAsWellAsNamesOnDisk) {
  testing::TestFolder dir;
  for (const char* name :
       {"backup_2024001.zip", "backup_2024002.zip", "BACKUP.ZIP", "my file.zip", "notes long.txt"})
    dir.write(name, "x");
  std::filesystem::create_directory(dir / "Sub");
  dir.write("Sub/x y.zip", "x");
  std::filesystem::current_path(dir.path());

  struct Case {
    std::string spec;
    std::vector<std::string> expected;  // names on disk
  } cases[] = {
      {"BN56VL~5*", {"backup_2024001.zip"}},
      {"bivvk0~6", {"backup_2024002.zip"}},
      {"BIVVK0~6.ZIP", {"backup_2024002.zip"}},
      {"BACKUP_2*", {"backup_2024001.zip", "backup_2024002.zip"}},
      // As on DOS: a plain name followed by '*' reaches the longer names too.
      {"BACKUP*", {"BACKUP.ZIP", "backup_2024001.zip", "backup_2024002.zip"}},
      {"MC2PZ5~9", {"my file.zip"}},
      {"*~*", {"backup_2024001.zip", "backup_2024002.zip", "my file.zip"}},
      {"NOTESL~1.TXT", {}},  // only archives get a short name
      {"BACKUP~1*", {}},     // the old numbered form is no short name here
  };
  for (const Case& c : cases) {
    SpecExpansion e = expand_archive_spec(c.spec);
    std::vector<std::string> names;
    for (const SpecMatch& m : e.matches) names.push_back(m.name);
    EXPECT_EQ(names, c.expected) << c.spec << ": " << e.error;
  }

  SpecExpansion all = expand_archive_spec("*");
  ASSERT_TRUE(all.ok());
  std::vector<std::string> aliases;
  for (const SpecMatch& m : all.matches) aliases.push_back(m.alias);
  EXPECT_EQ(aliases,
            (std::vector<std::string>{"", "BN56VL~5.ZIP", "BIVVK0~6.ZIP", "MC2PZ5~9.ZIP"}));
  EXPECT_FALSE(all.ambiguous_short_name);

  // In a folder part: the short name of that folder's entry, the folder as typed.
  SpecExpansion sub = expand_archive_spec("sub/XVWBFN~1*");
  ASSERT_TRUE(sub.ok()) << sub.error;
  ASSERT_EQ(sub.matches.size(), 1u);
  EXPECT_EQ(sub.matches[0].path, "Sub/x y.zip");
  EXPECT_EQ(sub.matches[0].display, "sub/x y.zip");
  EXPECT_EQ(sub.matches[0].folder, "sub/");
  EXPECT_EQ(sub.matches[0].alias, "XVWBFN~1.ZIP");
  std::filesystem::current_path("/");
}

// The aliases of names read from a real folder are the rule table's
// (archive_spec_alias_test.cpp), on Windows as on Linux: there the names
// come from the system as UTF-16 and reach the rule as the same UTF-8 bytes.
TEST(ExpandArchiveSpec, AFolderOnDiskGivesTheSameShortNamesOnEverySystem) {
  testing::TestFolder dir;
  for (const char* name : {"backup_2024001.zip", "caf\xC3\xA9.Zip", "\xC3\x84\xC3\x96\xC3\x9C.zip",
                           "\xE6\x97\xA5.zip", "x.y.zip", "PLAIN.ZIP"})
    dir.write(name, "x");
  std::filesystem::current_path(dir.path());
  SpecExpansion all = expand_archive_spec("*");
  ASSERT_TRUE(all.ok()) << all.error;
  std::map<std::string, std::string> aliases;
  for (const SpecMatch& m : all.matches) aliases[m.name] = m.alias;
  EXPECT_EQ(aliases, (std::map<std::string, std::string>{
                         {"PLAIN.ZIP", ""},
                         {"backup_2024001.zip", "BN56VL~5.ZIP"},
                         {"caf\xC3\xA9.Zip", "CLN4F2~9.ZIP"},
                         {"x.y.zip", "XCY65U~4.ZIP"},
                         {"\xC3\x84\xC3\x96\xC3\x9C.zip", "_XXON5~3.ZIP"},
                         {"\xE6\x97\xA5.zip", "_5OAVN~2.ZIP"},
                     }));
  SpecExpansion one = expand_archive_spec("CLN4F2~9*");
  ASSERT_EQ(one.matches.size(), 1u) << one.error;
  EXPECT_EQ(one.matches[0].name, "caf\xC3\xA9.Zip");
  // The path opens the file (through the C library, which takes UTF-8 on
  // Windows too).
  EXPECT_TRUE(std::ifstream(one.matches[0].path).good()) << one.matches[0].path;
  std::filesystem::current_path("/");
}

// A plain name has a short name only while a case twin that sorts before
// it is there (tools.zip beside TOOLS.ZIP is T92PSM~2.ZIP): once the twin
// has gone, that short name still reaches it, as veldor may have read it.
TEST(ExpandArchiveSpec, APlainNameAnswersToItsShortNameAfterItsTwinHasGone) {
  testing::TestFolder dir;
  dir.write("tools.zip", "x");
  dir.write("other.zip", "x");
  std::filesystem::current_path(dir.path());
  for (int twin = 0; twin < 2; ++twin) {
    SCOPED_TRACE(twin ? "with TOOLS.ZIP" : "alone");
    if (twin) dir.write("TOOLS.ZIP", "x");
    const bool twins_apart = std::distance(std::filesystem::directory_iterator("."),
                                           std::filesystem::directory_iterator()) == 3;
    for (const char* spec : {"T92PSM~2*", "t92psm~2", "T92PSM~2.ZIP"}) {
      SpecExpansion e = expand_archive_spec(spec);
      ASSERT_EQ(e.matches.size(), 1u) << spec << ": " << e.error;
      EXPECT_EQ(e.matches[0].name, "tools.zip") << spec;
      EXPECT_FALSE(e.ambiguous_short_name);
    }
    // What the listing shows: the short name only while the twin is there.
    SpecExpansion all = expand_archive_spec("*");
    std::map<std::string, std::string> aliases;
    for (const SpecMatch& m : all.matches) aliases[m.name] = m.alias;
    EXPECT_EQ(aliases["tools.zip"], twin && twins_apart ? "T92PSM~2.ZIP" : "");
    EXPECT_EQ(aliases["other.zip"], "");
    // A pattern that spells no short name reaches a plain name by a short
    // name only while it shows one.
    EXPECT_EQ(expand_archive_spec("T92PSM~?*").ok(), twin && twins_apart);
  }
  std::filesystem::current_path("/");
}

// A short name that two archives share, or that another entry bears as its
// name, answers for more than one archive: the expansion says so, for rezip
// to refuse it; a pattern that spells no short name is never ambiguous.
TEST(ExpandArchiveSpec, AShortNameMoreThanOneArchiveAnswersToIsAmbiguous) {
  testing::TestFolder dir;
  // backup_0023075.zip and backup_0037465.zip are both B0YJGC~6.ZIP;
  // backup_2024001.zip is BN56VL~5.ZIP, which a plain name bears too;
  // backup_2024002.zip is BIVVK0~6.ZIP, which only a folder bears.
  for (const char* name : {"backup_0023075.zip", "backup_0037465.zip", "backup_2024001.zip",
                           "BN56VL~5.ZIP", "backup_2024002.zip", "my file.zip"})
    dir.write(name, "x");
  std::filesystem::create_directory(dir / "bivvk0~6.zip");
  std::filesystem::current_path(dir.path());

  struct Case {
    std::string spec;
    std::vector<std::string> expected;  // names on disk
    bool ambiguous;
  } cases[] = {
      {"B0YJGC~6*", {"backup_0023075.zip", "backup_0037465.zip"}, true},
      {"b0yjgc~6", {"backup_0023075.zip", "backup_0037465.zip"}, true},
      {"B0YJGC~6*.ZIP", {"backup_0023075.zip", "backup_0037465.zip"}, true},
      {"BN56VL~5*", {"BN56VL~5.ZIP", "backup_2024001.zip"}, true},
      // Typed exactly, the name on disk wins, as for every name.
      {"BN56VL~5.ZIP", {"BN56VL~5.ZIP"}, false},
      {"BIVVK0~6*", {"backup_2024002.zip"}, false},
      {"MC2PZ5~9*", {"my file.zip"}, false},
      {"B*",
       {"BN56VL~5.ZIP", "backup_0023075.zip", "backup_0037465.zip", "backup_2024001.zip",
        "backup_2024002.zip"},
       false},
      {"B0YJGC~?*", {"backup_0023075.zip", "backup_0037465.zip"}, false},
  };
  for (const Case& c : cases) {
    SpecExpansion e = expand_archive_spec(c.spec);
    std::vector<std::string> names;
    for (const SpecMatch& m : e.matches) names.push_back(m.name);
    EXPECT_EQ(names, c.expected) << c.spec << ": " << e.error;
    EXPECT_EQ(e.ambiguous_short_name, c.ambiguous) << c.spec;
  }
  std::filesystem::current_path("/");
}

}  // namespace
}  // namespace ziplib
