// The short-name index's file on POSIX: made new and private, never through
// a link, and read only when it is the user's own.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "tests/files.h"
#include "ziplib/io/short_name_index.h"
#include "ziplib/test_support/zip_test_folder.h"

namespace ziplib {
namespace {

const std::string kIndex = encode_short_name_index({{"", "AAAAAA~1.ZIP", "a\nb.zip", false}});

TEST(ShortNameIndexFile, MadeForItsOwnerAlone) {
  testing::TestFolder dir;
  const std::string path = dir / "short-names";
  const mode_t old_mask = umask(0);  // the mode is the file's own, not the mask's
  const bool wrote = write_short_name_index(path, kIndex);
  umask(old_mask);
  ASSERT_TRUE(wrote);
  struct stat st;
  ASSERT_EQ(lstat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  std::string bytes;
  ASSERT_TRUE(read_short_name_index(path, &bytes));
  EXPECT_EQ(bytes, kIndex);
}

TEST(ShortNameIndexFile, NeverWrittenThroughALink) {
  testing::TestFolder dir;
  const std::string target = dir / "target", path = dir / "short-names";
  ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0);  // dangling: O_CREAT would make it
  EXPECT_FALSE(write_short_name_index(path, kIndex));
  EXPECT_FALSE(std::filesystem::exists(target));
}

TEST(ShortNameIndexFile, OnlyTheUsersOwnUnsharedRegularFileIsRead) {
  testing::TestFolder dir;
  const std::string real = dir / "real";
  ASSERT_TRUE(tools_testing::write_file(real, kIndex));
  chmod(real.c_str(), 0600);
  std::string bytes;
  ASSERT_TRUE(read_short_name_index(real, &bytes));

  const std::string link = dir / "link";
  ASSERT_EQ(symlink(real.c_str(), link.c_str()), 0);
  EXPECT_FALSE(read_short_name_index(link, &bytes));
  EXPECT_TRUE(bytes.empty());
  EXPECT_FALSE(read_short_name_index(dir.path(), &bytes));
  const std::string fifo = dir / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_FALSE(read_short_name_index(fifo, &bytes));  // and no wait for a writer
  EXPECT_FALSE(read_short_name_index(dir / "missing", &bytes));

  chmod(real.c_str(), 0620);  // another may write it
  EXPECT_FALSE(read_short_name_index(real, &bytes));
  chmod(real.c_str(), 0600);

  if (geteuid() != 0) GTEST_SKIP() << "giving the file to another user needs root";
  ASSERT_EQ(chown(real.c_str(), 65534, 65534), 0);
  EXPECT_FALSE(read_short_name_index(real, &bytes));
}

}  // namespace
}  // namespace ziplib
