// The Windows platform's file operations on real files: each condition a
// Windows file system gives gets the error number veldor reports for it.
// Others' use of a file is another handle with its own sharing mode, which
// the system judges the same whether it is held by this process or another.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tests/temp_folder.h"
#include "veldor/platform/error_number.h"
#include "veldor/platform/platform.h"

namespace veldor {
namespace {

std::wstring wide(const std::string& utf8) {
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

// A handle on a file held by "someone else" for as long as the object lives.
class Holder {
 public:
  Holder(const std::string& path, DWORD access, DWORD sharing)
      : h_(CreateFileW(wide(path).c_str(), access, sharing, nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS, nullptr)) {}
  ~Holder() {
    if (held()) CloseHandle(h_);
  }
  Holder(const Holder&) = delete;
  Holder& operator=(const Holder&) = delete;
  bool held() const { return h_ != INVALID_HANDLE_VALUE; }
  HANDLE handle() const { return h_; }

 private:
  HANDLE h_;
};

// A drive letter that names no drive, or 0 when every letter is taken.
char missing_drive() {
  DWORD drives = GetLogicalDrives();
  for (char letter = 'Q'; letter <= 'Y'; ++letter)
    if (!(drives & (1u << (letter - 'A')))) return letter;
  return 0;
}

class Win32Files : public ::testing::Test {
 protected:
  void SetUp() override {
    std::FILE* f = _wfopen(wide(dir / "123.123").c_str(), L"wb");
    ASSERT_NE(f, nullptr);
    std::fputs("Searching ZIP: A.ZIP\r\n", f);
    std::fclose(f);
    ASSERT_TRUE(CreateDirectoryW(wide(dir / "folder").c_str(), nullptr));
  }

  // The file's number, or the error's.
  int open_result(const std::string& name) {
    int handle = -1;
    int error = platform->open_read(name, &handle);
    if (error == 0) platform->close(handle);
    return error;
  }

  void make_read_only(const std::string& name) {
    ASSERT_TRUE(SetFileAttributesW(wide(name).c_str(), FILE_ATTRIBUTE_READONLY));
  }

  std::unique_ptr<Platform> platform = make_system_platform(0, nullptr, nullptr);
  tools_testing::TempFolder dir{"veldor-win32"};
  const std::string listing = dir / "123.123";
};

TEST_F(Win32Files, OpenErrors) {
  struct Case {
    const char* what;
    std::string name;
    int error;
  } cases[] = {
      {"a file", listing, 0},
      {"no such file", dir / "none.123", err_file_not_found},
      {"no such folder on the way", dir / "none/123.123", err_path_not_found},
      {"a file on the way", dir / "123.123/123.123", err_path_not_found},
      {"a folder", dir / "folder", err_path_file_access},
      {"a device", "NUL", err_path_file_access},
      {"a name the system refuses", dir / "a<b", err_bad_file_name},
  };
  for (const Case& c : cases) EXPECT_EQ(open_result(c.name), c.error) << c.what;

  if (char letter = missing_drive()) {
    EXPECT_EQ(open_result(std::string(1, letter) + ":\\123.123"), err_device_unavailable);
  }
}

TEST_F(Win32Files, OthersUseOfTheFileOnOpen) {
  struct Case {
    const char* what;
    DWORD access;
    DWORD sharing;
    int error;
  } cases[] = {
      {"held with no sharing", GENERIC_READ, 0, err_permission_denied},
      {"written with no sharing", GENERIC_WRITE, 0, err_permission_denied},
      {"read, only writing shared", GENERIC_READ, FILE_SHARE_WRITE, err_permission_denied},
      // veldor lets others read and write meanwhile, as the original
      // system's compatibility mode did.
      {"written, read and write shared", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, 0},
      {"read, read shared", GENERIC_READ, FILE_SHARE_READ, 0},
  };
  for (const Case& c : cases) {
    Holder other(listing, c.access, c.sharing);
    ASSERT_TRUE(other.held()) << c.what;
    EXPECT_EQ(open_result(listing), c.error) << c.what;
  }
}

// A range locked by another handle: the read fails with a lock violation.
// wine keeps such locks only among lockers and lets every read through, so
// there the test skips.
bool reads_honour_locks(const std::string& path) {
  Holder locker(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE);
  Holder reader(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE);
  if (!locker.held() || !reader.held() || !LockFile(locker.handle(), 0, 0, 512, 0)) return false;
  char byte;
  DWORD got = 0;
  bool refused =
      !ReadFile(reader.handle(), &byte, 1, &got, nullptr) && GetLastError() == ERROR_LOCK_VIOLATION;
  UnlockFile(locker.handle(), 0, 0, 512, 0);
  return refused;
}

TEST_F(Win32Files, ALockedRangeFailsTheRead) {
  if (!reads_honour_locks(listing)) GTEST_SKIP() << "reads here ignore others' locks (wine)";
  int handle = -1;
  ASSERT_EQ(platform->open_read(listing, &handle), 0);
  char buffer[512];
  std::size_t got = 0;
  {
    Holder other(listing, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE);
    ASSERT_TRUE(other.held());
    ASSERT_TRUE(LockFile(other.handle(), 0, 0, 512, 0));
    EXPECT_EQ(platform->read(handle, buffer, sizeof buffer, &got), err_permission_denied);
    UnlockFile(other.handle(), 0, 0, 512, 0);
  }
  EXPECT_EQ(platform->read(handle, buffer, sizeof buffer, &got), 0) << "unlocked: read again";
  EXPECT_EQ(std::string(buffer, got), "Searching ZIP: A.ZIP\r\n");
  EXPECT_EQ(platform->close(handle), 0);
}

// delete_file (the listing's deletion at the end) and remove_entry (making
// way for the redirection) fail alike; only a name that is not there is
// no error for remove_entry.
TEST_F(Win32Files, DeleteAndRemoveErrors) {
  struct Case {
    const char* what;
    std::string name;
    int delete_error;
    int remove_error;
  } cases[] = {
      {"no such file", dir / "none.123", err_file_not_found, 0},
      {"no such folder on the way", dir / "none/123.123", err_file_not_found, 0},
      {"a folder", dir / "folder", err_file_not_found, err_path_file_access},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform->delete_file(c.name), c.delete_error) << c.what;
    EXPECT_EQ(platform->remove_entry(c.name), c.remove_error) << c.what;
  }
}

TEST_F(Win32Files, AReadOnlyFileIsNotDeleted) {
  make_read_only(listing);
  EXPECT_EQ(platform->delete_file(listing), err_path_file_access);
  EXPECT_EQ(platform->remove_entry(listing), err_path_file_access);
  EXPECT_NE(GetFileAttributesW(wide(listing).c_str()), INVALID_FILE_ATTRIBUTES) << "still there";
  SetFileAttributesW(wide(listing).c_str(), FILE_ATTRIBUTE_NORMAL);
}

TEST_F(Win32Files, AFileInUseIsNotDeleted) {
  // Held without letting others delete it: a sharing violation.
  for (DWORD sharing : {DWORD{0}, DWORD{FILE_SHARE_READ | FILE_SHARE_WRITE}}) {
    Holder other(listing, GENERIC_READ, sharing);
    ASSERT_TRUE(other.held());
    EXPECT_EQ(platform->delete_file(listing), err_permission_denied) << sharing;
    EXPECT_EQ(platform->remove_entry(listing), err_permission_denied) << sharing;
    EntryKind kind = EntryKind::none;
    std::uint64_t size = 0;
    EXPECT_EQ(platform->entry_kind(listing, &kind, &size), 0) << "a look needs no share";
    EXPECT_EQ(kind, EntryKind::regular);
    EXPECT_EQ(size, std::strlen("Searching ZIP: A.ZIP\r\n")) << "its size, read without a share";
  }
  EXPECT_EQ(platform->delete_file(listing), 0) << "let go: deleted";
}

TEST_F(Win32Files, ListingAMissingFolder) {
  std::vector<std::string> names;
  EXPECT_EQ(platform->list_normal_files(dir / "none", &names), err_path_not_found);
  EXPECT_EQ(platform->list_normal_files(dir.path(), &names), 0);
  EXPECT_EQ(names, std::vector<std::string>{"123.123"});
}

}  // namespace
}  // namespace veldor
