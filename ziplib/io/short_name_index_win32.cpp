// The short-name index's file on Windows: made with CREATE_NEW and
// FILE_FLAG_OPEN_REPARSE_POINT, so that nothing that stands at the name (a
// file, a link) is written to or replaced, and shared with nobody while it
// is written; read only when it is a plain file, not a reparse point (a
// link or junction), whose owner is the user the program runs as.
#include <windows.h>
// After windows.h, which it needs.
#include <aclapi.h>

#include <memory>

#include "ziplib/io/short_name_index.h"
#include "ziplib/io/win32_text.h"

namespace ziplib {
namespace {

// Far more than the records of any folder's archives take.
constexpr ULONGLONG kLargestIndex = ULONGLONG{256} << 20;

struct Handle {
  HANDLE h;
  ~Handle() {
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
};

// The SID a token information class of this process gives (TokenUser,
// TokenOwner), copied into *buffer; nullptr when it cannot be had.
PSID process_sid(HANDLE token, TOKEN_INFORMATION_CLASS which,
                 std::unique_ptr<unsigned char[]>* buffer) {
  DWORD size = 0;
  GetTokenInformation(token, which, nullptr, 0, &size);
  if (size == 0) return nullptr;
  *buffer = std::make_unique<unsigned char[]>(size);
  if (!GetTokenInformation(token, which, buffer->get(), size, &size)) return nullptr;
  return which == TokenUser ? reinterpret_cast<TOKEN_USER*>(buffer->get())->User.Sid
                            : reinterpret_cast<TOKEN_OWNER*>(buffer->get())->Owner;
}

// Whether the file behind `file` is owned by the user of this process, or
// by the owner the process gives the files it makes (an elevated
// administrator's are the Administrators group's).
bool owned_by_user(HANDLE file) {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetSecurityInfo(file, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr,
                      nullptr, &descriptor) != ERROR_SUCCESS)
    return false;
  bool same = false;
  HANDLE token = nullptr;
  if (owner != nullptr && OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
    std::unique_ptr<unsigned char[]> user_buffer, owner_buffer;
    const PSID user = process_sid(token, TokenUser, &user_buffer);
    const PSID default_owner = process_sid(token, TokenOwner, &owner_buffer);
    same = (user != nullptr && EqualSid(owner, user)) ||
           (default_owner != nullptr && EqualSid(owner, default_owner));
    CloseHandle(token);
  }
  LocalFree(descriptor);
  return same;
}

}  // namespace

bool write_short_name_index(const std::string& path, std::string_view bytes) {
  const std::wstring wide = win32::wide(path);
  Handle file{CreateFileW(wide.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                          FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr)};
  if (file.h == INVALID_HANDLE_VALUE) return false;
  bool ok = true;
  while (ok && !bytes.empty()) {
    const DWORD want = bytes.size() > (1u << 30) ? (1u << 30) : static_cast<DWORD>(bytes.size());
    DWORD wrote = 0;
    ok = WriteFile(file.h, bytes.data(), want, &wrote, nullptr) && wrote > 0;
    bytes.remove_prefix(wrote);
  }
  if (!CloseHandle(file.h)) ok = false;
  file.h = INVALID_HANDLE_VALUE;
  if (!ok) DeleteFileW(wide.c_str());  // the file made here, and never whole
  return ok;
}

bool read_short_name_index(const std::string& path, std::string* bytes) {
  bytes->clear();
  Handle file{CreateFileW(win32::wide(path).c_str(), GENERIC_READ | READ_CONTROL, FILE_SHARE_READ,
                          nullptr, OPEN_EXISTING,
                          FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr)};
  if (file.h == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(file.h, &info) ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0 ||
      GetFileType(file.h) != FILE_TYPE_DISK || !owned_by_user(file.h))
    return false;
  const ULONGLONG size = (ULONGLONG{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
  if (size > kLargestIndex) return false;
  bytes->resize(static_cast<std::size_t>(size));
  std::size_t got = 0;
  while (got < bytes->size()) {
    DWORD n = 0;
    const DWORD want = static_cast<DWORD>(bytes->size() - got);
    if (!ReadFile(file.h, bytes->data() + got, want, &n, nullptr) || n == 0) break;
    got += n;
  }
  bytes->resize(got);
  return true;
}

}  // namespace ziplib
