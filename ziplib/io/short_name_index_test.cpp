// The short-name index: its bytes, the lookup rezip makes in them, and the
// expansion of a short name through it (archive_spec.h), against real
// folders.
#include "ziplib/io/short_name_index.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <unordered_set>
#include <vector>

#include "tests/files.h"
#include "ziplib/io/archive_spec.h"
#include "ziplib/io/archive_spec_alias.h"
#include "ziplib/test_support/zip_test_folder.h"

namespace ziplib {
namespace {

using Found = ListedShortName::Found;

// Names that no line- or field-based form would carry.
const std::vector<std::string> kHostileNames = {
    "line\nbreak.zip",
    "tab\there.zip",
    "\x80\xff high bytes.zip",
    "BN56VL~5.ZIP",
    "0\x01"
    "1.zip",
    "trailing  .zip",
    "end\r\n.zip",
    "caf\xc3\xa9.zip",
};

TEST(ShortNameIndex, EveryRecordIsFoundUnderItsFolderAndShortName) {
  std::vector<ShortNameRecord> records;
  for (const std::string& name : kHostileNames) {
    records.push_back({"", dos_alias_of(name), name, false});
    records.push_back({"sub\ndir/", dos_alias_of(name), "other " + name, false});
  }
  const std::string index = encode_short_name_index(records);
  for (const std::string& name : kHostileNames) {
    SCOPED_TRACE(name);
    const std::string alias = dos_alias_of(name);
    ListedShortName here = find_listed_short_name(index, "", alias);
    ASSERT_EQ(here.found, Found::one);
    EXPECT_EQ(here.name, name);
    // The short name in any case, as a user may type it.
    std::string lower = alias;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(find_listed_short_name(index, "", lower).name, name);
    // The folder part byte for byte: another spelling is another folder.
    EXPECT_EQ(find_listed_short_name(index, "sub\ndir/", alias).name, "other " + name);
    EXPECT_EQ(find_listed_short_name(index, "SUB\nDIR/", alias).found, Found::none);
    EXPECT_EQ(find_listed_short_name(index, "sub", alias).found, Found::none);
  }
  // A name that looks like a short name is only a name: it is no key.
  ASSERT_NE(dos_alias_of("BN56VL~5.ZIP"), "BN56VL~5.ZIP");
  EXPECT_EQ(find_listed_short_name(index, "", "BN56VL~5.ZIP").found, Found::none);
}

TEST(ShortNameIndex, SharedShortNamesAreAmbiguous) {
  const std::string index = encode_short_name_index({
      {"", "AAAAAA~1.ZIP", "first.zip", true},
      {"", "BBBBBB~1.ZIP", "b one.zip", false},
      {"", "BBBBBB~1.ZIP", "b two.zip", false},  // listed twice, other names
      {"", "CCCCCC~1.ZIP", "c.zip", false},
      {"", "CCCCCC~1.ZIP", "c.zip", false},  // the same archive listed twice
      {"", "DDDDDD~1.ZIP", "", false},
  });
  EXPECT_EQ(find_listed_short_name(index, "", "AAAAAA~1.ZIP").found, Found::ambiguous);
  EXPECT_EQ(find_listed_short_name(index, "", "BBBBBB~1.ZIP").found, Found::ambiguous);
  EXPECT_EQ(find_listed_short_name(index, "", "CCCCCC~1.ZIP").found, Found::one);
  EXPECT_EQ(find_listed_short_name(index, "", "DDDDDD~1.ZIP").found, Found::ambiguous);
  EXPECT_EQ(find_listed_short_name(index, "", "EEEEEE~1.ZIP").found, Found::none);
}

TEST(ShortNameIndex, AnIndexCutShortOrOutOfFormSaysNothing) {
  const std::string whole = encode_short_name_index(
      {{"", "AAAAAA~1.ZIP", "a.zip", false}, {"", "BBBBBB~1.ZIP", "b.zip", false}});
  ASSERT_EQ(find_listed_short_name(whole, "", "BBBBBB~1.ZIP").found, Found::one);
  for (std::size_t size = 0; size < whole.size(); ++size)
    EXPECT_EQ(find_listed_short_name(whole.substr(0, size), "", "AAAAAA~1.ZIP").found, Found::none)
        << size;
  // An index of the given records' bytes, its size as it says.
  auto with_records = [](const std::string& records) {
    return std::string("veldor-short-names 1\0", 21) + std::to_string(records.size()) + '\0' +
           records;
  };
  const std::string one = std::string("\0AAAAAA~1.ZIP\0000\0a.zip\0", 22);
  ASSERT_EQ(find_listed_short_name(with_records(one), "", "AAAAAA~1.ZIP").found, Found::one);
  std::string version_2 = with_records(one);
  version_2[19] = '2';
  const std::vector<std::string> broken = {
      "garbage",
      version_2,
      with_records(one) + "x",                               // more than it says
      with_records(one + one.substr(0, 14)),                 // a record without all its fields
      with_records(std::string(one).replace(14, 1, "2")),    // a flag neither 0 nor 1
      std::string("veldor-short-names 1\0+22\0", 25) + one,  // a size with a sign
      std::string("veldor-short-names 1\0\0", 22) + one,     // no size
  };
  for (const std::string& index : broken)
    EXPECT_EQ(find_listed_short_name(index, "", "AAAAAA~1.ZIP").found, Found::none) << index;
}

TEST(ShortNameIndexFile, WrittenNewReadBackAndNeverReplaced) {
  testing::TestFolder dir;
  const std::string index = encode_short_name_index({{"", "AAAAAA~1.ZIP", "a\nb.zip", false}});
  const std::string path = dir / "short-names";
  ASSERT_TRUE(write_short_name_index(path, index));
  std::string bytes;
  ASSERT_TRUE(read_short_name_index(path, &bytes));
  EXPECT_EQ(bytes, index);
  EXPECT_FALSE(write_short_name_index(path, "other"));
  ASSERT_TRUE(read_short_name_index(path, &bytes));
  EXPECT_EQ(bytes, index);
  const std::string somebodys = dir / "somebody's";
  dir.write("somebody's", "kept");
  EXPECT_FALSE(write_short_name_index(somebodys, index));
  EXPECT_EQ(tools_testing::read_file(somebodys), "kept");
  EXPECT_FALSE(read_short_name_index(dir.path(), &bytes));
  EXPECT_FALSE(read_short_name_index(dir / "missing", &bytes));
  EXPECT_TRUE(bytes.empty());
}

// A folder of archives, looked at through an index that lists them.
class ListedShortNameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = dir_.path() + "/";
    dir_.write(kName, "x");
  }
  std::string index_of(const std::string& name, const std::string& alias, bool ambiguous = false) {
    return encode_short_name_index({{folder_, alias, name, ambiguous}});
  }
  std::optional<SpecExpansion> expand(const std::string& last, const std::string& index) {
    return expand_listed_short_name(folder_ + last, index);
  }

  static constexpr const char* kName = "backup_2024001.zip";
  testing::TestFolder dir_;
  std::string folder_;
  std::string alias_ = dos_alias_of(kName);
  std::string base_ = alias_.substr(0, 8);
};

TEST_F(ListedShortNameTest, ReachesTheListedArchiveWithoutReadingTheFolder) {
  for (const std::string& form : {base_ + "*", base_ + "*.ZIP", base_ + "*.zip"}) {
    std::optional<SpecExpansion> e = expand(form, index_of(kName, alias_));
    ASSERT_TRUE(e) << form;
    ASSERT_EQ(e->matches.size(), 1u);
    EXPECT_EQ(e->matches[0].path, folder_ + kName);
    EXPECT_EQ(e->matches[0].display, folder_ + kName);
    EXPECT_EQ(e->matches[0].alias, alias_);
    EXPECT_FALSE(e->ambiguous_short_name);
  }
  // An archive that arrived since the listing and shares the short name
  // (here: bears it as its own name) does not make it ambiguous...
  dir_.write(alias_, "x");
  EXPECT_TRUE(expand(base_ + "*", index_of(kName, alias_)));
  // ...as it does for the folder read in full.
  EXPECT_TRUE(expand_archive_spec(folder_ + base_ + "*").ambiguous_short_name);
}

TEST_F(ListedShortNameTest, EveryOtherCaseFallsBackToTheFolder) {
  dir_.write("other.zip", "x");
  std::filesystem::create_directory(dir_.location() / "sub.zip");
  const std::string good = index_of(kName, alias_);
  struct Case {
    const char* what;
    std::string spec;
    std::string index;
  };
  const std::vector<Case> cases = {
      {"no star", base_, good},
      {"the short name in full, no star", alias_, good},
      {"another short name", "AAAAAA~1*", good},
      {"a wildcard more", base_ + "?*", good},
      {"ambiguous when listed", base_ + "*", index_of(kName, alias_, true)},
      {"renamed away", base_ + "*", index_of("gone.zip", dos_alias_of("gone.zip"))},
      {"a name of another short name", base_ + "*", index_of("other.zip", alias_)},
      {"a path, not a name", base_ + "*", index_of("../x/" + std::string(kName), alias_)},
      {"a folder", base_ + "*", index_of("sub.zip", alias_)},
      {"another folder part", "x/" + base_ + "*", good},
      {"no index", base_ + "*", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(expand(c.spec, c.index));
  }
  // Gone, as rezip then finds for itself.
  std::filesystem::rename(dir_.location() / kName, dir_.location() / "renamed.zip");
  EXPECT_FALSE(expand(base_ + "*", good));
}

TEST(SharedShortNames, AgreeWithTheFolderReadInFull) {
  testing::TestFolder dir;
  const std::string folder = dir.path() + "/";
  const std::vector<std::string> names = {"backup_2024001.zip", "backup_2024002.zip",
                                          "my file (2).zip",    "TOOLS.ZIP",
                                          "tools.zip",          "plain.zip"};
  for (const std::string& name : names) dir.write(name, "x");
  // Answers to another archive's short name: by its own name, and as a
  // link to a regular file.
  const std::string taken = dos_alias_of("backup_2024001.zip");
  dir.write(taken.substr(0, 8) + " copy.zip", "x");
  const std::string linked = dos_alias_of("my file (2).zip");
  std::filesystem::create_directory(dir.location() / (linked.substr(0, 8) + "-dir.zip"));
  std::unordered_set<std::string> shared;
  ASSERT_TRUE(shared_short_names(folder, &shared));
  // The names as on disk (a file system that ignores case keeps one of
  // TOOLS.ZIP and tools.zip).
  std::vector<std::string> everything;
  for (const auto& entry : std::filesystem::directory_iterator(dir.location()))
    if (entry.is_regular_file())
      everything.push_back(tools_testing::utf8_text(entry.path().filename()));
  for (const std::string& name : everything) {
    const std::string alias = dos_alias_of(name);
    SCOPED_TRACE(name + " " + alias);
    const SpecExpansion full = expand_archive_spec(folder + alias.substr(0, 8) + "*");
    ASSERT_TRUE(full.ok());
    EXPECT_EQ(shared.count(alias) > 0, full.ambiguous_short_name);
  }
  EXPECT_EQ(shared, std::unordered_set<std::string>{taken});
  std::unordered_set<std::string> none;
  EXPECT_FALSE(shared_short_names(folder + "missing/", &none));
}

}  // namespace
}  // namespace ziplib
