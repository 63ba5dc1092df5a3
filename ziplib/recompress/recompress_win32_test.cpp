// Recompressing archives on Windows, in-process: the replacement while the
// archive is still open for reading, an archive another program changes at
// the moments that matter (a new file in its place, or an edit in place with
// the last-write time set back), and a read-only archive. The archives are
// fixtures of another tool.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/temp_folder.h"
#include "ziplib/io/win32_text.h"
#include "ziplib/recompress/recompress.h"

namespace ziplib {
namespace {

namespace fs = std::filesystem;
using win32::wide;

// Renames `from` over `to`, which others may have open (with sharing for
// delete), as a program on Windows 10 does with FileRenameInfoEx and POSIX
// semantics; false where the system refuses.
bool rename_over_open_file(const std::string& from, const std::string& to) {
  HANDLE h = CreateFileW(wide(from).c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  std::wstring target = wide(to);
  std::string buffer(sizeof(FILE_RENAME_INFO) + target.size() * sizeof(wchar_t), '\0');
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  const DWORD flags = 0x1 | 0x2;  // FILE_RENAME_FLAG_REPLACE_IF_EXISTS, _POSIX_SEMANTICS
  std::memcpy(buffer.data(), &flags, sizeof flags);
  info->FileNameLength = static_cast<DWORD>(target.size() * sizeof(wchar_t));
  std::memcpy(info->FileName, target.data(), info->FileNameLength);
  const auto rename_info_ex = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);  // FileRenameInfoEx
  bool ok =
      SetFileInformationByHandle(h, rename_info_ex, info, static_cast<DWORD>(buffer.size())) ||
      SetFileInformationByHandle(h, FileRenameInfo, info, static_cast<DWORD>(buffer.size()));
  CloseHandle(h);
  return ok;
}

class RecompressWin32 : public ::testing::Test {
 protected:
  void SetUp() override {
    fixture_ = fs::path(TOOLS_FIXTURES_DIR) / "commons-compress" / "bla-stored.zip";
    if (!fs::exists(fixture_)) GTEST_SKIP() << "fixtures not found at " << TOOLS_FIXTURES_DIR;
    dir_ = tools_testing::make_temp_folder("recompress_win32");
  }
  void TearDown() override {
    if (dir_.empty()) return;
    for (const auto& e : fs::directory_iterator(dir_))
      SetFileAttributesW(e.path().wstring().c_str(), FILE_ATTRIBUTE_NORMAL);
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  std::string path(const std::string& name) { return (dir_ / name).string(); }
  std::string read(const std::string& name) {
    std::ifstream in(dir_ / name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  void write(const std::string& name, const std::string& bytes) {
    SetFileAttributesW(wide(path(name)).c_str(), FILE_ATTRIBUTE_NORMAL);
    std::ofstream(dir_ / name, std::ios::binary) << bytes;
  }
  // The fixture's bytes (a copy would keep its read-only attribute).
  std::string fixture() {
    std::ifstream in(fixture_, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  std::size_t entries() {
    return static_cast<std::size_t>(
        std::distance(fs::directory_iterator(dir_), fs::directory_iterator()));
  }
  fs::path fixture_, dir_;
};

TEST_F(RecompressWin32, ReplacesTheArchiveItHasOpenAndASecondRunChangesNothing) {
  write("a.zip", fixture());
  const std::string original = read("a.zip");
  RecompressResult r = recompress_archive(path("a.zip"), {});
  ASSERT_EQ(r.outcome, RecompressOutcome::replaced) << r.message;
  const std::string recompressed = read("a.zip");
  EXPECT_LT(recompressed.size(), original.size());
  EXPECT_EQ(r.size_after, recompressed.size());
  EXPECT_EQ(entries(), 1u) << "no temporary file is left";
  RecompressResult again = recompress_archive(path("a.zip"), {});
  EXPECT_EQ(again.outcome, RecompressOutcome::unchanged) << again.message;
  EXPECT_EQ(read("a.zip"), recompressed);
}

TEST_F(RecompressWin32, AnArchiveChangedDuringTheRunIsLeftToTheOtherWriter) {
  write("a.zip", fixture());
  const std::string original = read("a.zip");
  const std::string theirs = original.substr(0, original.size() - 1) + "!";
  struct Case {
    RecompressMoment moment;
    bool in_place;
  } cases[] = {{RecompressMoment::opened, false},
               {RecompressMoment::opened, true},
               {RecompressMoment::before_commit, false},
               {RecompressMoment::before_commit, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.moment == RecompressMoment::opened ? "opened" : "before commit") +
                 (c.in_place ? ", edited in place" : ", replaced"));
    write("a.zip", original);
    write("other.zip", theirs);
    std::string expected;
    RecompressOptions options;
    int calls = 0;
    options.test_hook = [&](RecompressMoment m) {
      if (m != c.moment) return;
      ++calls;
      if (c.in_place) {
        // One byte of a member's name in the central directory, with the
        // last-write time set back: only the change time tells.
        HANDLE h = CreateFileW(wide(path("a.zip")).c_str(), GENERIC_READ | GENERIC_WRITE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        FILE_BASIC_INFO before, now;
        ASSERT_TRUE(GetFileInformationByHandleEx(h, FileBasicInfo, &before, sizeof before));
        OVERLAPPED at = {};
        at.Offset = static_cast<DWORD>(original.rfind("test1.xml"));
        // Repeated until the change time moves, which the file system's
        // clock granularity may delay by a tick.
        for (int round = 0; round < 100000; ++round) {
          DWORD done = 0;
          ASSERT_TRUE(WriteFile(h, "T", 1, &done, &at));
          FILE_BASIC_INFO back = before;
          back.ChangeTime.QuadPart = 0;  // left alone
          ASSERT_TRUE(SetFileInformationByHandle(h, FileBasicInfo, &back, sizeof back));
          ASSERT_TRUE(GetFileInformationByHandleEx(h, FileBasicInfo, &now, sizeof now));
          if (now.ChangeTime.QuadPart != before.ChangeTime.QuadPart) break;
          Sleep(1);
        }
        ASSERT_NE(now.ChangeTime.QuadPart, before.ChangeTime.QuadPart);
        ASSERT_EQ(now.LastWriteTime.QuadPart, before.LastWriteTime.QuadPart);
        CloseHandle(h);
      } else {
        // Another file at its name; where the system will not rename over a
        // file that is open, the other program saves its version into it.
        if (!rename_over_open_file(path("other.zip"), path("a.zip")))
          std::ofstream(dir_ / "a.zip", std::ios::binary | std::ios::trunc) << theirs;
      }
      expected = read("a.zip");
    };
    RecompressResult r = recompress_archive(path("a.zip"), options);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(r.outcome, RecompressOutcome::failed);
    EXPECT_EQ(r.message, "changed during the run");
    EXPECT_TRUE(read("a.zip") == expected) << "the other writer's version stays";
    EXPECT_TRUE(expected != original);
    for (const auto& e : fs::directory_iterator(dir_))
      EXPECT_NE(e.path().extension(), ".tmp") << "no temporary file is left";
  }
}

TEST_F(RecompressWin32, AReadOnlyArchiveIsLeftAsItIs) {
  write("a.zip", fixture());
  const std::string original = read("a.zip");
  ASSERT_TRUE(SetFileAttributesW(wide(path("a.zip")).c_str(), FILE_ATTRIBUTE_READONLY));
  RecompressResult r = recompress_archive(path("a.zip"), {});
  EXPECT_EQ(r.outcome, RecompressOutcome::failed);
  EXPECT_EQ(r.message, "you may not write to it");
  EXPECT_EQ(read("a.zip"), original);
  EXPECT_EQ(entries(), 1u);
}

}  // namespace
}  // namespace ziplib
