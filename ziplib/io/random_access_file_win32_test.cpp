// Reading archives on Windows: positioned reads, the same messages as on
// Linux, and the identity that tells a changed file.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/temp_folder.h"
#include "ziplib/io/random_access_file.h"

namespace ziplib {
namespace {

namespace fs = std::filesystem;

// Gives each test a folder of its own to write in and removes it afterwards.
class RandomAccessFileWin32 : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = tools_testing::make_temp_folder("random_access_file_win32"); }
  void TearDown() override {
    std::error_code ec;
    // With an error code, a folder that cannot be removed does not throw out of TearDown().
    fs::remove_all(dir_, ec);
  }
  std::string write(const std::string& name, const std::string& bytes) {
    // Binary mode keeps line ends as given, so the size on disk is that of `bytes`. The temporary
    // stream closes at the end of the statement, before the path is handed to a reader.
    std::ofstream(dir_ / name, std::ios::binary) << bytes;
    return (dir_ / name).string();
  }
  fs::path dir_;
};

TEST_F(RandomAccessFileWin32, ReadsAtOffsetsAndRefusesReadsPastTheEnd) {
  std::string error;
  auto file = RandomAccessFile::open(write("f", "0123456789"), &error);
  ASSERT_TRUE(file) << error;
  EXPECT_EQ(file->size(), 10u);
  // The file has 10 bytes: 6 + 4 ends exactly there, and an empty read at 10 still fits, but one
  // at 11 does not. UINT64_MAX + 2 would wrap round to 1, so it shows that the range check does
  // not add the two.
  struct Case {
    std::uint64_t offset;
    std::size_t count;
    const char* got;  // nullptr: refused as past the end
  } cases[] = {{6, 4, "6789"},  {0, 3, "012"},    {10, 0, ""},
               {7, 4, nullptr}, {11, 0, nullptr}, {UINT64_MAX, 2, nullptr}};
  for (const Case& c : cases) {
    std::vector<std::uint8_t> buf(c.count);
    error.clear();
    bool ok = file->read_at(c.offset, buf, &error);
    if (c.got) {
      EXPECT_TRUE(ok) << c.offset << ": " << error;
      EXPECT_EQ(std::string(buf.begin(), buf.end()), c.got);
    } else {
      EXPECT_FALSE(ok) << c.offset;
      EXPECT_NE(error.find("past the end"), std::string::npos) << error;
    }
  }
}

TEST_F(RandomAccessFileWin32, OpenFailuresSayWhyInTheWordsOfTheLinuxBuild) {
  // The second path lacks its parent folder, for which Windows has a separate error code, yet the
  // text must be the same. "NUL" does open and is refused only by its file type afterwards.
  struct Case {
    std::string path;
    const char* message;
  } cases[] = {
      {(dir_ / "missing").string(), "cannot open: No such file or directory"},
      {(dir_ / "no" / "such").string(), "cannot open: No such file or directory"},
      {dir_.string(), "is a directory, not a file"},
      {"NUL", "is a device, not a regular file"},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_FALSE(RandomAccessFile::open(c.path, &error)) << c.path;
    EXPECT_EQ(error, c.message) << c.path;
  }
}

TEST_F(RandomAccessFileWin32, TheIdentityTellsTheSameFileAndAChange) {
  // Equal contents and sizes, so the sizes cannot be what tells the two files apart.
  std::string path = write("a", "abc"), other = write("b", "abc");
  std::string error;
  auto file = RandomAccessFile::open(path, &error);
  ASSERT_TRUE(file) << error;
  FileIdentity now, b;
  ASSERT_TRUE(identify(path, &now, &error)) << error;
  ASSERT_TRUE(identify(other, &b, &error)) << error;
  // One identity comes from the open handle, the other from looking up the name; they must agree
  // for an untouched file.
  EXPECT_TRUE(file->identity().same_and_unchanged(now));
  EXPECT_FALSE(file->identity().same_and_unchanged(b));
  EXPECT_EQ(now.links, 1u);
  EXPECT_EQ(now.size, 3u);
  file.reset();
  write("a", "abcd");
  // An identity is a snapshot, so the new size shows only after looking again.
  ASSERT_TRUE(identify(path, &now, &error)) << error;
  EXPECT_EQ(now.size, 4u);
  EXPECT_FALSE(RandomAccessFile::open(path, &error)->identity().same_and_unchanged(b));
  EXPECT_FALSE(identify((dir_ / "missing").string(), &now, &error));
  EXPECT_EQ(error, "cannot look at it: No such file or directory");
}

}  // namespace
}  // namespace ziplib
