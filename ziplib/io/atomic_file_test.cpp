// Replacing a file, on every system: nothing before commit(), nothing left
// after giving up, and the refusals that keep a file from being lost.
#include "ziplib/io/atomic_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "ziplib/io/atomic_file_folder_test_support.h"

namespace ziplib {
namespace {

namespace fs = std::filesystem;

using AtomicFileTest = testing::AtomicFileFolder;

TEST_F(AtomicFileTest, AbandonedOrDestroyedReplacementLeavesOnlyTheOriginal) {
  put("a.zip", "old");
  for (int how = 0; how < 2; ++how) {
    std::string error;
    auto f = AtomicFile::begin(path("a.zip"), &error);
    ASSERT_TRUE(f) << error;
    ASSERT_TRUE(write(*f, "partial"));
    ASSERT_TRUE(f->flush());
    EXPECT_EQ(names().size(), 2u);
    if (how == 0) f->abandon();
    f.reset();
    EXPECT_EQ(names(), std::vector<std::string>{"a.zip"});
    EXPECT_EQ(get("a.zip"), "old");
  }
}

TEST_F(AtomicFileTest, TargetChangedMeanwhileIsNotOverwritten) {
  put("a.zip", "old");
  std::string error;
  auto f = AtomicFile::begin(path("a.zip"), &error);
  ASSERT_TRUE(f) << error;
  ASSERT_TRUE(write(*f, "new"));
  put("a.zip", "someone else's");
  EXPECT_FALSE(f->commit(&error));
  EXPECT_NE(error.find("changed"), std::string::npos) << error;
  EXPECT_EQ(get("a.zip"), "someone else's");
  EXPECT_EQ(names(), std::vector<std::string>{"a.zip"});
}

// Replacing one name of a file with several would leave the others with the
// old contents: such a target is refused.
TEST_F(AtomicFileTest, TargetWithOtherLinksIsRefused) {
  put("a.zip", "old");
  fs::create_hard_link(path("a.zip"), path("b.zip"));
  fs::create_hard_link(path("a.zip"), path("c.zip"));
  std::string error;
  EXPECT_FALSE(AtomicFile::begin(path("a.zip"), &error));
  EXPECT_EQ(error, "has 2 other links");
  ASSERT_TRUE(fs::remove(path("c.zip")));
  EXPECT_FALSE(AtomicFile::begin(path("b.zip"), &error));
  EXPECT_EQ(error, "has 1 other link");
  EXPECT_EQ(get("a.zip"), "old");
  EXPECT_EQ(names(), (std::vector<std::string>{"a.zip", "b.zip"}));
}

TEST_F(AtomicFileTest, TemporaryNamesAreFreshEachTime) {
  put("a.zip", "old");
  std::string error;
  auto f1 = AtomicFile::begin(path("a.zip"), &error);
  auto f2 = AtomicFile::begin(path("a.zip"), &error);
  ASSERT_TRUE(f1 && f2) << error;
  EXPECT_NE(f1->temp_path(), f2->temp_path());
  // Hidden and not ending in .zip, so that no wildcard over archives sees it.
  EXPECT_EQ(base_of(f1->temp_path())[0], '.');
  EXPECT_EQ(f1->temp_path().substr(f1->temp_path().size() - 4), ".tmp");
}

TEST_F(AtomicFileTest, RefusesWhatIsNotARegularFile) {
  const std::string cases[] = {path("missing.zip"), dir_};
  for (const std::string& target : cases) {
    std::string error;
    EXPECT_FALSE(AtomicFile::begin(target, &error)) << target;
    EXPECT_NE(error.find(target), std::string::npos) << error;
  }
}

}  // namespace
}  // namespace ziplib
