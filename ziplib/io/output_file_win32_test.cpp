// The Windows output files: names opened relative to an open folder, links
// and junctions never followed, partial files gone however the writer ends.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/temp_folder.h"
#include "tests/win32_command_line.h"
#include "ziplib/io/output_file.h"

namespace ziplib {
namespace {

namespace fs = std::filesystem;

class OutputFileWin32 : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = tools_testing::make_temp_folder("output_file_win32"); }
  void TearDown() override {
    // Read-only files first become writable, so that they can be removed.
    std::error_code ec;
    for (auto& e : fs::recursive_directory_iterator(dir_, ec))
      SetFileAttributesW(e.path().wstring().c_str(), FILE_ATTRIBUTE_NORMAL);
    fs::remove_all(dir_, ec);
  }
  std::string path(const std::string& name = "") const {
    return (name.empty() ? dir_ : dir_ / name).string();
  }
  static std::string contents(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    // Binary mode matters: a text stream on Windows would turn CR LF into LF and stop at 0x1A,
    // hiding the very bytes a test compares. A file that cannot be opened reads as an empty
    // string, with no error.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  // Writes `bytes` to `name` in `dir` and finishes it.
  static IoStatus put(const OutputDirectory& dir, const std::string& name, const std::string& bytes,
                      bool replace, int mode = -1) {
    // Lives only for this call: when write() fails, the early return destroys it unfinished, and
    // the destructor then removes the partial file.
    OutputFile file;
    IoStatus s = file.create(dir, name, replace);
    if (!s.ok) return s;
    s = file.write(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    if (!s.ok) return s;
    return file.finish(mode, 1000000000);  // 2001-09-09 01:46:40 UTC
  }
  fs::path dir_;
};

TEST_F(OutputFileWin32, WritesFilesWithTheirTimeAndReadOnlyWhenTheModeSaysSo) {
  OutputDirectory root;
  ASSERT_TRUE(OutputDirectory::open_root(path(), root).ok);
  ASSERT_TRUE(put(root, "a.txt", "line\r\nbytes\n\x1a", false).ok);
  // 0444 gives nobody write permission, which has to show as the read-only attribute; a.txt takes
  // the default mode -1 and must stay writable.
  ASSERT_TRUE(put(root, "ro.txt", "x", false, 0444).ok);
  EXPECT_EQ(contents(dir_ / "a.txt"), "line\r\nbytes\n\x1a");
  WIN32_FILE_ATTRIBUTE_DATA a, ro;
  ASSERT_TRUE(GetFileAttributesExW((dir_ / "a.txt").wstring().c_str(), GetFileExInfoStandard, &a));
  ASSERT_TRUE(
      GetFileAttributesExW((dir_ / "ro.txt").wstring().c_str(), GetFileExInfoStandard, &ro));
  ULARGE_INTEGER t;
  t.LowPart = a.ftLastWriteTime.dwLowDateTime;
  t.HighPart = a.ftLastWriteTime.dwHighDateTime;
  // FILETIME counts 100 ns ticks from 1601, so dividing by 10,000,000 gives seconds, and
  // 11,644,473,600 of those lie before 1970. The expected stamp is 126,444,736,000,000,000 ticks:
  // 12,644,473,600 s, less the offset, is 1,000,000,000.
  EXPECT_EQ(t.QuadPart / 10000000ULL - 11644473600ULL, 1000000000ULL);
  EXPECT_FALSE(a.dwFileAttributes & FILE_ATTRIBUTE_READONLY);
  EXPECT_TRUE(ro.dwFileAttributes & FILE_ATTRIBUTE_READONLY);
}

TEST_F(OutputFileWin32, ExistingNamesAreKeptOrReplacedAndFoldersNeverReplaced) {
  OutputDirectory root;
  ASSERT_TRUE(OutputDirectory::open_root(path(), root).ok);
  ASSERT_TRUE(put(root, "f", "old", false).ok);
  fs::create_directory(dir_ / "d");
  struct Case {
    const char* name;
    bool replace;
    bool ok;
    const char* message;  // part of the message on failure
  } cases[] = {
      {"f", false, false, "exists, not overwritten"},
      {"F", false, false, "exists, not overwritten"},  // names differ only in case
      {"d", true, false, "exists and is a folder"},
      {"f", true, true, ""},
  };
  // The order counts: the refused rows run while f still holds "old", and the row that replaces it
  // comes last. The d row allows replacing, so its refusal comes from the folder and not from the
  // flag.
  for (const Case& c : cases) {
    IoStatus s = put(root, c.name, "new", c.replace);
    EXPECT_EQ(s.ok, c.ok) << c.name << " " << s.message;
    EXPECT_NE(s.message.find(c.message), std::string::npos) << s.message;
  }
  EXPECT_EQ(contents(dir_ / "f"), "new");
  EXPECT_TRUE(fs::is_directory(dir_ / "d"));
}

TEST_F(OutputFileWin32, APartialFileIsRemovedByDiscardAndByTheDestructor) {
  OutputDirectory root;
  ASSERT_TRUE(OutputDirectory::open_root(path(), root).ok);
  {
    OutputFile file;
    ASSERT_TRUE(file.create(root, "p1", false).ok);
    ASSERT_TRUE(file.write(reinterpret_cast<const std::uint8_t*>("abc"), 3).ok);
    file.discard();
    EXPECT_FALSE(file.is_open());
    OutputFile other;
    ASSERT_TRUE(other.create(root, "p2", false).ok);
  }
  EXPECT_FALSE(fs::exists(dir_ / "p1"));
  EXPECT_FALSE(fs::exists(dir_ / "p2"));
  EXPECT_TRUE(fs::is_empty(dir_));
}

// A replacement is written beside the old file, which stays as it was
// until finish() renames the new one over it; a discarded one leaves the
// old file and nothing else. A read-only file is not replaced.
TEST_F(OutputFileWin32, AReplacementTakesTheNameOnlyWhenFinished) {
  OutputDirectory root;
  ASSERT_TRUE(OutputDirectory::open_root(path(), root).ok);
  ASSERT_TRUE(put(root, "f", "old", false).ok);
  auto names = [&] {
    std::vector<std::string> out;
    for (auto& e : fs::directory_iterator(dir_)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  };
  for (bool keep : {false, true}) {
    SCOPED_TRACE(keep ? "finished" : "discarded");
    OutputFile file;
    ASSERT_TRUE(file.create(root, "f", true).ok);
    EXPECT_TRUE(file.replacing());
    ASSERT_TRUE(file.write(reinterpret_cast<const std::uint8_t*>("new"), 3).ok);
    EXPECT_EQ(contents(dir_ / "f"), "old");
    if (keep) {
      ASSERT_TRUE(file.finish(0444, 1000000000).ok);
      EXPECT_EQ(contents(dir_ / "f"), "new");
      DWORD attributes = GetFileAttributesW((dir_ / "f").wstring().c_str());
      EXPECT_TRUE(attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY));
    } else {
      file.discard();
      EXPECT_EQ(contents(dir_ / "f"), "old");
    }
    EXPECT_EQ(names(), std::vector<std::string>{"f"});
  }
  // Now read-only: refused before anything is written.
  IoStatus s = put(root, "f", "newer", true);
  EXPECT_FALSE(s.ok);
  EXPECT_NE(s.message.find("cannot replace f"), std::string::npos) << s.message;
  EXPECT_EQ(contents(dir_ / "f"), "new");
  EXPECT_EQ(names(), std::vector<std::string>{"f"});
}

TEST_F(OutputFileWin32, FoldersAreCreatedStepByStepAndAFileInTheWayIsRefused) {
  OutputDirectory root, a, b, blocked;
  ASSERT_TRUE(OutputDirectory::open_root(path("new/root"), root).ok);
  ASSERT_TRUE(root.open_child("a", a).ok);
  ASSERT_TRUE(a.open_child("b", b).ok);
  ASSERT_TRUE(put(b, "x", "x", false).ok);
  EXPECT_EQ(contents(dir_ / "new/root/a/b/x"), "x");
  ASSERT_TRUE(root.open_child("a", a).ok);  // an existing folder opens again
  ASSERT_TRUE(put(root, "file", "", false).ok);
  IoStatus s = root.open_child("file", blocked);
  EXPECT_FALSE(s.ok);
  EXPECT_NE(s.message.find("exists and is not a folder"), std::string::npos) << s.message;
  // A child name is a single step. Folder a/b exists by now, so the first two names are refused
  // for their separators, not because nothing is there.
  for (const char* bad : {"a\\b", "a/b", ""}) EXPECT_FALSE(root.open_child(bad, blocked).ok) << bad;
}

TEST_F(OutputFileWin32, LinksInTheFolderAreNeverFollowed) {
  fs::create_directory(dir_ / "outside");
  fs::create_directory(dir_ / "root");
  std::wstring outside = (dir_ / "outside").wstring();
  // Windows lets an account make links only with a privilege or in developer mode, so failure here
  // skips the test.
  if (!CreateSymbolicLinkW((dir_ / "root" / "dirlink").wstring().c_str(), outside.c_str(),
                           SYMBOLIC_LINK_FLAG_DIRECTORY) ||
      !CreateSymbolicLinkW((dir_ / "root" / "filelink").wstring().c_str(),
                           (dir_ / "outside" / "target").wstring().c_str(), 0))
    GTEST_SKIP() << "symbolic links cannot be made here (error " << GetLastError() << ")";
  // wine reports success but makes no link.
  DWORD made = GetFileAttributesW((dir_ / "root" / "dirlink").wstring().c_str());
  // GetFileAttributesW describes the link itself, not the folder it leads to, so a real link shows
  // the reparse point bit.
  if (made == INVALID_FILE_ATTRIBUTES || !(made & FILE_ATTRIBUTE_REPARSE_POINT))
    GTEST_SKIP() << "symbolic links cannot be made here (none was made)";
  std::ofstream(dir_ / "outside" / "target") << "keep";
  OutputDirectory root, child;
  ASSERT_TRUE(OutputDirectory::open_root(path("root"), root).ok);
  IoStatus s = root.open_child("dirlink", child);
  EXPECT_FALSE(s.ok);
  EXPECT_NE(s.message.find("symbolic link, not followed"), std::string::npos) << s.message;
  EXPECT_FALSE(put(root, "filelink", "new", false).ok);
  // Replacing a link replaces the link itself, never what it leads to.
  EXPECT_TRUE(put(root, "filelink", "new", true).ok);
  // This check decides: reading filelink would give "new" even if the write had gone through the
  // link, but then target would have lost "keep".
  EXPECT_EQ(contents(dir_ / "outside" / "target"), "keep");
  EXPECT_EQ(contents(dir_ / "root" / "filelink"), "new");
}

// The writer for the next test, in a process of its own: it runs only when
// that test starts it (OUTPUT_FILE_WIN32_WRITER names the folder), leaves a
// partial file and the unfinished replacement of "kept" open, says so with
// a finished file "ready", and waits to be ended.
TEST(OutputFileWin32Writer, WritesAndWaits) {
  wchar_t folder[MAX_PATH];
  DWORD n = GetEnvironmentVariableW(L"OUTPUT_FILE_WIN32_WRITER", folder, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) GTEST_SKIP() << "started only by the test below";
  OutputDirectory root;
  ASSERT_TRUE(OutputDirectory::open_root(fs::path(folder).string(), root).ok);
  OutputFile partial, replacing, ready;
  ASSERT_TRUE(partial.create(root, "partial", false).ok);
  ASSERT_TRUE(partial.write(reinterpret_cast<const std::uint8_t*>("abc"), 3).ok);
  ASSERT_TRUE(replacing.create(root, "kept", true).ok);
  ASSERT_TRUE(replacing.write(reinterpret_cast<const std::uint8_t*>("new"), 3).ok);
  ASSERT_TRUE(ready.create(root, "ready", false).ok);
  ASSERT_TRUE(ready.finish(-1, 1000000000).ok);
  Sleep(INFINITE);
}

// And the file it was replacing stays as it was.
TEST_F(OutputFileWin32, APartialFileIsGoneWhenItsWriterIsTerminated) {
  wchar_t self[MAX_PATH];
  DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
  ASSERT_TRUE(n > 0 && n < MAX_PATH);
  std::ofstream(dir_ / "kept", std::ios::binary) << "old";
  ASSERT_TRUE(SetEnvironmentVariableW(L"OUTPUT_FILE_WIN32_WRITER", dir_.wstring().c_str()));
  std::wstring line = L"\"" + std::wstring(self, n) + L"\" --gtest_filter=OutputFileWin32Writer.*";
  STARTUPINFOW start = {};
  start.cb = sizeof start;
  PROCESS_INFORMATION child = {};
  BOOL started =
      tools_testing::start_process(self, &line, FALSE, 0, nullptr, nullptr, &start, &child);
  SetEnvironmentVariableW(L"OUTPUT_FILE_WIN32_WRITER", nullptr);
  ASSERT_TRUE(started) << GetLastError();
  // Until the writer is ready (or has ended by failing).
  while (!fs::exists(dir_ / "ready") && WaitForSingleObject(child.hProcess, 10) == WAIT_TIMEOUT) {
  }
  bool ready = fs::exists(dir_ / "ready");
  TerminateProcess(child.hProcess, 9);
  WaitForSingleObject(child.hProcess, INFINITE);
  CloseHandle(child.hThread);
  CloseHandle(child.hProcess);
  ASSERT_TRUE(ready) << "the writer ended before it was ready";
  EXPECT_FALSE(fs::exists(dir_ / "partial"));
  EXPECT_EQ(contents(dir_ / "ready"), "");
  EXPECT_EQ(contents(dir_ / "kept"), "old");
  std::vector<std::string> left;
  for (auto& e : fs::directory_iterator(dir_)) left.push_back(e.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"kept", "ready"}));
}

}  // namespace
}  // namespace ziplib
