// Replacing a file on Windows: a temporary file made with CREATE_NEW beside
// the target, shared for reading only (nobody else may write, rename or
// delete it while it is open), given the target's attributes, times and
// access list, FlushFileBuffers, then renamed over the target through its
// own handle in one step (SetFileInformationByHandle). ReplaceFileW would
// keep the same things but is no single step: ended between its steps
// (TerminateProcess), it leaves no file at the target's name.
//
// From the moment it is made until it is read back (flush()), the temporary
// file is marked for deletion (delete pending): whatever ends the process
// meanwhile, TerminateProcess included, closes the handle and so removes it.
// A console control handler removes the files that are readable again.
//
// The target's identity is the volume serial number and file index, size,
// last-write and change time, and link count (random_access_file_win32.cpp);
// the user's right to write it is judged by the read-only attribute and by
// an open for writing, which changes nothing.
#include <windows.h>
// after windows.h
#include <aclapi.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "ziplib/common/ascii.h"
#include "ziplib/io/atomic_file.h"
#include "ziplib/io/win32_error.h"
#include "ziplib/io/win32_text.h"

namespace ziplib {

namespace {

using win32::error_text;
using win32::wide;

HANDLE handle_of(std::intptr_t h) { return reinterpret_cast<HANDLE>(h); }

bool mark_for_deletion(HANDLE h, bool remove) {
  FILE_DISPOSITION_INFO disposition = {};
  disposition.DeleteFile = remove ? TRUE : FALSE;
  return SetFileInformationByHandle(h, FileDispositionInfo, &disposition, sizeof disposition);
}

// The temporary files of replacements under way, for the console control
// handler. It runs on a thread of its own while the others go on, so a
// mutex is enough.
struct Pending {
  std::wstring path;
  HANDLE handle = INVALID_HANDLE_VALUE;  // while open
  bool used = false;
};
constexpr int kSlots = 16;
Pending g_pending[kSlots];
std::mutex g_pending_mutex;
// Set by the handler: the process is ending, and what it marked for
// deletion stays marked (the other threads go on until the process ends).
bool g_ending = false;

int claim_slot(const std::wstring& path, HANDLE h) {
  std::lock_guard<std::mutex> lock(g_pending_mutex);
  for (int i = 0; i < kSlots; ++i) {
    if (!g_pending[i].used) {
      g_pending[i] = {path, h, true};
      return i;
    }
  }
  return -1;
}

void slot_closed(int slot) {
  std::lock_guard<std::mutex> lock(g_pending_mutex);
  if (slot >= 0) g_pending[slot].handle = INVALID_HANDLE_VALUE;
}

void release_slot(int slot) {
  std::lock_guard<std::mutex> lock(g_pending_mutex);
  if (slot >= 0) g_pending[slot] = {};
}

// An open file is marked, and goes when the process's handles close; a
// closed one (a commit under way) is deleted by name, which a replacement
// that has already happened no longer finds.
BOOL WINAPI remove_on_console_event(DWORD event) {
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT || event == CTRL_CLOSE_EVENT ||
      event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) {
    std::lock_guard<std::mutex> lock(g_pending_mutex);
    g_ending = true;
    for (Pending& p : g_pending) {
      if (!p.used) continue;
      if (p.handle != INVALID_HANDLE_VALUE)
        mark_for_deletion(p.handle, true);
      else
        DeleteFileW(p.path.c_str());
    }
  }
  return FALSE;  // the next handler (at the end, the system's) goes on
}

bool is_drive(const std::string& path) {
  return path.size() >= 2 && path[1] == ':' && is_ascii_letter(path[0]);
}

// Where the last component begins: after the last separator, or after the
// drive of a name such as "C:x.zip".
std::size_t base_start(const std::string& path) {
  std::size_t cut = path.find_last_of("/\\");
  if (cut != std::string::npos) return cut + 1;
  return is_drive(path) ? 2 : 0;
}

// Gives the file open as `h` the access list (DACL) of the file `from`,
// inherited entries and protection as they are; "" or why not. A file
// system without access lists (FAT, exFAT) has none to keep.
std::string copy_access_list(const std::wstring& from, HANDLE h) {
  DWORD volume_flags = 0;
  if (GetVolumeInformationByHandleW(h, nullptr, 0, nullptr, nullptr, &volume_flags, nullptr, 0) &&
      !(volume_flags & FILE_PERSISTENT_ACLS))
    return "";
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  DWORD e = GetNamedSecurityInfoW(from.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                  nullptr, &dacl, nullptr, &descriptor);
  if (e != ERROR_SUCCESS) return error_text(e);
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  GetSecurityDescriptorControl(descriptor, &control, &revision);
  SECURITY_INFORMATION what = DACL_SECURITY_INFORMATION |
                              (control & SE_DACL_PROTECTED ? PROTECTED_DACL_SECURITY_INFORMATION
                                                           : UNPROTECTED_DACL_SECURITY_INFORMATION);
  e = SetSecurityInfo(h, SE_FILE_OBJECT, what, nullptr, nullptr, dacl, nullptr);
  LocalFree(descriptor);
  return e == ERROR_SUCCESS ? "" : error_text(e);
}

// Renames the open file `h` over `target` in one step, and gives up its
// slot for the console handler in the same moment (under the handler's
// lock), so that the handler never marks the new archive for deletion.
// POSIX semantics where the system has them (the old file may still be open
// elsewhere: its name goes at once); else the plain rename, which replaces
// a file that is not open. ReplaceFileW is not used: it is no single step
// (ended between its steps, it leaves the target's name free and the new
// archive under the temporary one).
DWORD rename_over(HANDLE h, const std::wstring& target, int slot) {
  // FileRenameInfoEx (Windows 10 1607 and later), which the headers name
  // only when built for those versions.
  const auto rename_info_ex = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);
  std::vector<unsigned char> buffer(sizeof(FILE_RENAME_INFO) + target.size() * sizeof(wchar_t));
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  info->RootDirectory = nullptr;
  info->FileNameLength = static_cast<DWORD>(target.size() * sizeof(wchar_t));
  std::memcpy(info->FileName, target.data(), info->FileNameLength);
  std::lock_guard<std::mutex> lock(g_pending_mutex);
  if (g_ending) return ERROR_OPERATION_ABORTED;
  // The first field is the flags for FileRenameInfoEx, ReplaceIfExists (its
  // first byte) for FileRenameInfo.
  const DWORD posix_flags = 0x1 | 0x2;  // replace if it exists, POSIX semantics
  std::memcpy(buffer.data(), &posix_flags, sizeof posix_flags);
  DWORD e = ERROR_SUCCESS;
  if (!SetFileInformationByHandle(h, rename_info_ex, info, static_cast<DWORD>(buffer.size()))) {
    const DWORD replace = 1;
    std::memcpy(buffer.data(), &replace, sizeof replace);
    e = SetFileInformationByHandle(h, FileRenameInfo, info, static_cast<DWORD>(buffer.size()))
            ? ERROR_SUCCESS
            : GetLastError();
  }
  if (e == ERROR_SUCCESS && slot >= 0) g_pending[slot] = {};
  return e;
}

}  // namespace

void remove_temporary_files_on_signals() { SetConsoleCtrlHandler(remove_on_console_event, TRUE); }

std::string folder_of(const std::string& path) {
  std::size_t start = base_start(path);
  if (start == 0) return ".";
  std::size_t root = is_drive(path) ? 2 : 0;
  if (start == root) return path.substr(0, root);          // "C:x.zip": the drive's current folder
  if (start == root + 1) return path.substr(0, root + 1);  // "\x.zip", "C:\x.zip"
  return path.substr(0, start - 1);
}

std::string base_of(const std::string& path) { return path.substr(base_start(path)); }

// The full path, so that messages and the temporary file's folder do not
// depend on the current folder later. Links are not followed: a link at
// the target is refused (name_refusal).
std::string AtomicFile::resolved(const std::string& target) {
  std::wstring name = wide(target);
  DWORD n = GetFullPathNameW(name.c_str(), 0, nullptr, nullptr);
  if (n == 0) return target;
  std::wstring full(n, L'\0');
  n = GetFullPathNameW(name.c_str(), n, full.data(), nullptr);
  if (n == 0 || n >= full.size()) return target;
  full.resize(n);
  return win32::narrow(full);
}

// ReplaceFileW on a symbolic link or junction would replace the link, and
// what it leads to would keep the old contents.
std::string AtomicFile::name_refusal(const std::string& target) {
  DWORD attributes = GetFileAttributesW(wide(target).c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT))
    return "is a symbolic link or junction (name the file it leads to)";
  return "";
}

std::string AtomicFile::kind_refusal(const std::string& target, const std::string& real) {
  HANDLE h = CreateFileW(wide(real).c_str(), FILE_READ_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return "cannot read " + target + ": " + error_text(GetLastError());
  BY_HANDLE_FILE_INFORMATION info;
  bool regular = GetFileType(h) == FILE_TYPE_DISK && GetFileInformationByHandle(h, &info) &&
                 !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
  CloseHandle(h);
  return regular ? "" : target + " is not a regular file";
}

std::string AtomicFile::write_refusal(const std::string& real) {
  std::wstring name = wide(real);
  DWORD attributes = GetFileAttributesW(name.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY))
    return "you may not write to it";
  // Opened for writing and closed again: the access list's answer. Nothing
  // is written, so neither the data nor the times change.
  HANDLE h = CreateFileW(name.c_str(), FILE_WRITE_DATA,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h != INVALID_HANDLE_VALUE) {
    CloseHandle(h);
    return "";
  }
  DWORD e = GetLastError();
  if (e == ERROR_ACCESS_DENIED) return "you may not write to it";
  if (e == ERROR_SHARING_VIOLATION || e == ERROR_LOCK_VIOLATION)
    return "cannot write it: another program has it open";
  return "cannot write it: " + error_text(e);
}

AtomicFile::Created AtomicFile::create_temporary(const std::string& path, std::string* error) {
  std::wstring name = wide(path);
  HANDLE h = CreateFileW(name.c_str(), GENERIC_WRITE | DELETE | WRITE_DAC, FILE_SHARE_READ, nullptr,
                         CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    DWORD e = GetLastError();
    if (e == ERROR_FILE_EXISTS || e == ERROR_ALREADY_EXISTS) return Created::name_taken;
    *error = error_text(e);
    return Created::failed;
  }
  if (!mark_for_deletion(h, true)) {
    DWORD e = GetLastError();
    CloseHandle(h);
    DeleteFileW(name.c_str());
    *error = error_text(e);
    return Created::failed;
  }
  handle_ = reinterpret_cast<std::intptr_t>(h);
  signal_slot_ = claim_slot(name, h);
  return Created::yes;
}

bool AtomicFile::write_out(const std::uint8_t* data, std::size_t size) {
  HANDLE h = handle_of(handle_);
  while (size > 0) {
    DWORD want = size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size);
    DWORD wrote = 0;
    if (!WriteFile(h, data, want, &wrote, nullptr) || wrote == 0) {
      DWORD e = wrote == 0 && GetLastError() == ERROR_SUCCESS ? ERROR_DISK_FULL : GetLastError();
      return fail("cannot write " + temp_path_ + ": " + error_text(e));
    }
    data += wrote;
    size -= wrote;
  }
  return true;
}

// A file marked for deletion cannot be opened again, not even to read it
// back: the mark is taken back now, and a process ended from here on may
// leave the file behind (as SIGKILL does on POSIX).
bool AtomicFile::make_readable() {
  std::lock_guard<std::mutex> lock(g_pending_mutex);
  if (g_ending) return fail("interrupted");
  if (mark_for_deletion(handle_of(handle_), false)) return true;
  return fail("cannot keep " + temp_path_ + ": " + error_text(GetLastError()));
}

// The access list, the one attribute kept beside times and flags, is given
// at commit(); a file system without access lists has none to keep.
std::string AtomicFile::take_attributes() { return ""; }

bool AtomicFile::commit(std::string* error) {
  auto give_up = [&](const std::string& what) {
    *error = what;
    abandon();
    return false;
  };
  error->clear();
  if (handle_ == -1) return give_up("the temporary file is already gone");
  if (!write_buffer() || !make_readable()) return give_up(error_);
  HANDLE h = handle_of(handle_);
  std::wstring target = wide(target_);
  // The target's attributes, times and access list as they are now, given
  // to the new file before it takes the target's place.
  WIN32_FILE_ATTRIBUTE_DATA old;
  if (!GetFileAttributesExW(target.c_str(), GetFileExInfoStandard, &old))
    return give_up("cannot read " + target_ + ": " + error_text(GetLastError()));
  FILE_BASIC_INFO basic = {};
  auto ticks = [](const FILETIME& t) {
    LARGE_INTEGER v;
    v.LowPart = t.dwLowDateTime;
    v.HighPart = static_cast<LONG>(t.dwHighDateTime);
    return v;
  };
  basic.CreationTime = ticks(old.ftCreationTime);
  basic.LastAccessTime = ticks(old.ftLastAccessTime);
  basic.LastWriteTime = ticks(old.ftLastWriteTime);
  const DWORD kept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                     FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
  basic.FileAttributes =
      old.dwFileAttributes & kept ? old.dwFileAttributes & kept : FILE_ATTRIBUTE_NORMAL;
  if (!SetFileInformationByHandle(h, FileBasicInfo, &basic, sizeof basic))
    return give_up("cannot set the time of " + temp_path_ + ": " + error_text(GetLastError()));
  std::string acl = copy_access_list(target, h);
  if (!acl.empty()) return give_up("cannot keep its access list: " + acl);
  // The data must be on disk before the name leads to it.
  if (!FlushFileBuffers(h))
    return give_up("cannot flush " + temp_path_ + ": " + error_text(GetLastError()));
  // Last, as close to the rename as can be: the name still leads to the
  // file that was read, unchanged, and may still be replaced.
  std::string refused = name_refusal(target_);
  if (refused.empty()) refused = refusal_now(target_, target_identity_);
  if (!refused.empty()) return give_up(refused);
  DWORD e = rename_over(h, target, signal_slot_);
  if (e != ERROR_SUCCESS) return give_up("cannot replace " + target_ + ": " + error_text(e));
  committed_ = true;
  signal_slot_ = -1;  // released by the rename
  handle_ = -1;
  if (!CloseHandle(h))
    *error = "replaced " + target_ + ", but cannot close it: " + error_text(GetLastError());
  return true;
}

void AtomicFile::abandon() {
  if (handle_ != -1) {
    // Marked again in case it was read back: closing removes it.
    HANDLE h = handle_of(handle_);
    mark_for_deletion(h, true);
    slot_closed(signal_slot_);
    CloseHandle(h);
    handle_ = -1;
  }
  if (!committed_ && !temp_path_.empty()) {
    DeleteFileW(wide(temp_path_).c_str());
    temp_path_.clear();
  }
  release_slot(signal_slot_);
  signal_slot_ = -1;
}

}  // namespace ziplib
