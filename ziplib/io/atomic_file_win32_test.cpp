// Replacing a file on Windows: the new contents with the old attributes and
// time, nothing before commit(), and the refusals in the Linux build's words.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/temp_folder.h"
#include "ziplib/io/atomic_file.h"
#include "ziplib/io/random_access_file.h"
#include "ziplib/io/win32_text.h"

namespace ziplib {
namespace {

namespace fs = std::filesystem;
using win32::wide;

// Exercises replacing a file on Windows against real files in a fresh temporary folder. A typical
// case puts a target there, begins a replacement, writes to it and then commits or drops it, and
// afterwards checks the target's contents and the folder's listing. The listing matters as much as
// the contents: a leftover temporary file would show up as an extra name. The last case needs no
// folder and checks only how paths are split.
class AtomicFileWin32 : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = tools_testing::make_temp_folder("atomic_file_win32"); }
  void TearDown() override {
    // Windows by default refuses to delete a read-only file, and one case makes such a file, so
    // attributes are reset before the folder is removed.
    for (const auto& e : fs::directory_iterator(dir_))
      SetFileAttributesW(e.path().wstring().c_str(), FILE_ATTRIBUTE_NORMAL);
    // With an error code the removal reports failure instead of throwing out of the teardown.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  std::string path(const std::string& name) { return (dir_ / name).string(); }
  // The stream is a temporary, so the file is written and closed when the statement ends. An
  // existing file is truncated and rewritten in place, not swapped for another one.
  void put(const std::string& name, const std::string& text) {
    std::ofstream(dir_ / name, std::ios::binary) << text;
  }
  std::string get(const std::string& name) {
    std::ifstream in(dir_ / name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  // Sorted because directory iteration has no specified order, and the cases compare whole lists.
  std::vector<std::string> names() {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir_)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  bool write(AtomicFile& f, const std::string& s) {
    return f.write(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
  }
  fs::path dir_;
};

TEST_F(AtomicFileWin32, CommitReplacesContentsAndKeepsAttributesAndTime) {
  put("a.zip", "old contents");
  std::wstring target = wide(path("a.zip"));
  FILETIME when;
  when.dwLowDateTime = 0x12345670;  // some time in 2009, at a 100 ns tick
  when.dwHighDateTime = 0x01c9a000;
  HANDLE h = CreateFileW(target.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // Only the last-write time is set; the null arguments leave creation and access times alone.
  ASSERT_TRUE(SetFileTime(h, nullptr, nullptr, &when));
  CloseHandle(h);
  ASSERT_TRUE(SetFileAttributesW(target.c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE));

  std::string error;
  auto f = AtomicFile::begin(path("a.zip"), &error);
  ASSERT_TRUE(f) << error;
  EXPECT_EQ(folder_of(f->temp_path()), fs::absolute(dir_).string());
  std::string big(1 << 20, 'x');  // passes the internal buffer several times
  ASSERT_TRUE(write(*f, "new "));
  ASSERT_TRUE(write(*f, big));
  EXPECT_EQ(get("a.zip"), "old contents") << "the target must not change before commit";
  // Writes out what is still buffered and takes back the deletion mark; while marked, the
  // temporary file could not be opened by name below.
  ASSERT_TRUE(f->flush());
  auto back = RandomAccessFile::open(f->temp_path(), &error);
  ASSERT_TRUE(back) << "the new contents must read back before commit: " << error;
  // 4 bytes of "new " plus 1048576 make 1048580.
  EXPECT_EQ(back->size(), 4u + big.size());
  // The reader is closed first, so that its handle cannot stand in the way of the rename in
  // commit().
  back.reset();
  ASSERT_TRUE(f->commit(&error)) << error;
  EXPECT_EQ(get("a.zip"), "new " + big);

  WIN32_FILE_ATTRIBUTE_DATA now;
  ASSERT_TRUE(GetFileAttributesExW(target.c_str(), GetFileExInfoStandard, &now));
  // commit() copies the old time after the last write, so the new data does not disturb it.
  EXPECT_EQ(now.ftLastWriteTime.dwLowDateTime, when.dwLowDateTime);
  EXPECT_EQ(now.ftLastWriteTime.dwHighDateTime, when.dwHighDateTime);
  EXPECT_TRUE(now.dwFileAttributes & FILE_ATTRIBUTE_HIDDEN);
  EXPECT_EQ(names(), std::vector<std::string>{"a.zip"});
}

// Until it is read back the temporary file is marked for deletion: closing
// its handle, however that happens, removes it.
TEST_F(AtomicFileWin32, AReplacementNeverReadBackGoesWithItsHandle) {
  put("a.zip", "old");
  std::string error;
  auto f = AtomicFile::begin(path("a.zip"), &error);
  ASSERT_TRUE(f) << error;
  ASSERT_TRUE(write(*f, std::string(1 << 19, 'p')));  // past the buffer: on disk
  // No flush() came before, so the mark set at creation still holds when the handle closes.
  f.reset();
  EXPECT_EQ(names(), std::vector<std::string>{"a.zip"});
  EXPECT_EQ(get("a.zip"), "old");
}

// The identity taken when the archive was read is checked at begin() and
// again just before the replacement.
TEST_F(AtomicFileWin32, TargetChangedSinceItWasReadIsRefused) {
  put("a.zip", "old contents");
  put("other", "someone else's");
  std::string error;
  FileIdentity read;
  ASSERT_TRUE(identify(path("a.zip"), &read, &error)) << error;
  // Moves a different file under the name: another file index, and 14 bytes instead of 12. The
  // name "other" disappears with it.
  ASSERT_TRUE(MoveFileExW(wide(path("other")).c_str(), wide(path("a.zip")).c_str(),
                          MOVEFILE_REPLACE_EXISTING));
  EXPECT_EQ(AtomicFile::refusal(path("a.zip"), read), "changed during the run");
  EXPECT_FALSE(AtomicFile::begin(path("a.zip"), read, &error));
  EXPECT_EQ(error, "changed during the run");

  // The earlier identity would be refused again, so the present file is identified afresh.
  ASSERT_TRUE(identify(path("a.zip"), &read, &error)) << error;
  auto f = AtomicFile::begin(path("a.zip"), read, &error);
  ASSERT_TRUE(f) << error;
  ASSERT_TRUE(write(*f, "new"));
  // The same file is rewritten in place and grows from 14 to 28 bytes, so the change shows in the
  // size even if the clock has not moved on.
  put("a.zip", "edited meanwhile, and longer");
  EXPECT_FALSE(f->commit(&error));
  EXPECT_EQ(error, "changed during the run");
  EXPECT_EQ(get("a.zip"), "edited meanwhile, and longer");
  // The refused commit() gives up through abandon(), which removes the temporary file.
  EXPECT_EQ(names(), std::vector<std::string>{"a.zip"});
}

TEST_F(AtomicFileWin32, RefusalsLeaveTheTargetAsItIs) {
  put("a.zip", "old");
  put("ro.zip", "read-only");
  ASSERT_TRUE(SetFileAttributesW(wide(path("ro.zip")).c_str(), FILE_ATTRIBUTE_READONLY));
  // The read-only attribute decides the first case, a failed open the second. A folder can be
  // opened for its attributes, and is then refused for its kind.
  struct Case {
    std::string target;
    std::string refusal;  // contained in the message
  } cases[] = {
      {path("ro.zip"), "you may not write to it"},
      {path("missing.zip"), "cannot read " + path("missing.zip")},
      {dir_.string(), dir_.string() + " is not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    std::string error;
    EXPECT_FALSE(AtomicFile::begin(c.target, &error));
    // A substring is enough, since the system's own error text may follow.
    EXPECT_NE(error.find(c.refusal), std::string::npos) << error;
  }
  EXPECT_EQ(get("a.zip"), "old");
  EXPECT_EQ(get("ro.zip"), "read-only");
  EXPECT_EQ(names(), (std::vector<std::string>{"a.zip", "ro.zip"}));
}

// A symbolic link at the target would be replaced itself, and the file it
// leads to would keep the old contents.
TEST_F(AtomicFileWin32, ALinkAtTheTargetIsRefused) {
  put("real.zip", "old");
  // The relative target is looked up from the link's own folder. Creating links may need a
  // privilege the user lacks, hence the skip.
  if (!CreateSymbolicLinkW(wide(path("link.zip")).c_str(), L"real.zip", 0))
    GTEST_SKIP() << "this system makes no symbolic links here (error " << GetLastError() << ")";
  // This reads the attributes of the link itself, the same test name_refusal() relies on.
  DWORD attributes = GetFileAttributesW(wide(path("link.zip")).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_REPARSE_POINT))
    GTEST_SKIP() << "this system does not show the link as a reparse point";
  std::string error;
  auto reader = RandomAccessFile::open(path("real.zip"), &error);
  ASSERT_TRUE(reader) << error;
  // The identity given is that of the real file, so the refusal has to come from the link and not
  // from a mismatch.
  std::string why = AtomicFile::refusal(path("link.zip"), reader->identity());
  EXPECT_NE(why.find("symbolic link"), std::string::npos) << why;
  EXPECT_FALSE(AtomicFile::begin(path("link.zip"), &error));
  EXPECT_EQ(get("real.zip"), "old");
}

// Pure string work, so the paths need not exist. In "C:\x\a.zip" the base starts at 5 and the
// folder is the first 4 characters. In "C:\a.zip" it starts at 3, right after the root, so the
// separator stays: "C:\" and "C:" are different folders.
TEST(AtomicFilePathsWin32, FolderAndBaseTakeEitherSeparatorAndDrives) {
  struct Case {
    const char* path;
    const char* folder;
    const char* base;
  } cases[] = {
      {"a.zip", ".", "a.zip"},
      {"C:\\x\\a.zip", "C:\\x", "a.zip"},
      {"C:/x/y/a.zip", "C:/x/y", "a.zip"},
      {"C:\\a.zip", "C:\\", "a.zip"},
      {"C:a.zip", "C:", "a.zip"},
      {"\\a.zip", "\\", "a.zip"},
      {"x\\y/a.zip", "x\\y", "a.zip"},
      {"\\\\server\\share\\a.zip", "\\\\server\\share", "a.zip"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(folder_of(c.path), c.folder) << c.path;
    EXPECT_EQ(base_of(c.path), c.base) << c.path;
  }
}

}  // namespace
}  // namespace ziplib
