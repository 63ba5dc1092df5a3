// Writing extracted files on Windows without trusting what is already on
// disk: the counterpart of openat(O_NOFOLLOW) is NtCreateFile with a root
// directory handle, which opens one name relative to an open folder, and
// FILE_OPEN_REPARSE_POINT, which opens a symbolic link or junction itself
// instead of what it leads to. Relative opens go below the Win32 path rules,
// so a name reaches the file system as it stands (device names such as CON,
// trailing dots and spaces are not reinterpreted: the extractor refuses
// those first, through output_name_problem below).
//
// wine opens what a host (Unix) symbolic link leads to even with
// FILE_OPEN_REPARSE_POINT, and a handle so opened does not show the link;
// the folder's own entry for a link to a folder (or to nothing) does. So a
// link is also looked for in that entry: such a folder is not entered, and
// a link that opened as its target is not removed (the target would go
// instead). A host link to a file looks like that file there, in the entry
// too; only a real Windows file system tells it apart.
//
// Handles are kept as C run-time descriptors (_open_osfhandle), which is
// what the classes store on every system. Failures are worded with the C
// library's texts for the nearest errno, as on Linux.
//
// A file being written is marked for deletion (delete pending) as soon as it
// is created, and the mark is taken back only in finish(): whatever ends the
// process meanwhile, Ctrl-C or TerminateProcess, closes the handle and so
// removes the partial file. remove_partial_output_on_signals() has only an
// exit status for Ctrl-C to set. A file that replaces another is such a file under a temporary
// name beside it, created in the same open folder; finish() renames it over
// the old one through its own handle (NtSetInformationFile with the folder
// as the root of the name, so the name is again one component of that
// folder), which replaces the name itself, never what a link there leads
// to. Until then the old file is untouched.
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#include <winternl.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "ziplib/io/output_file.h"
#include "ziplib/io/temporary_name.h"
#include "ziplib/io/win32_error.h"
#include "ziplib/io/win32_text.h"
#include "ziplib/io/windows_names.h"

namespace ziplib {

namespace {

using win32::errno_for;
using win32::narrow;
using win32::wide;

IoStatus win32_failure(const std::string& what, DWORD error) {
  int err = errno_for(error);
  return IoStatus::failure(err, what + ": " + std::strerror(err));
}

DWORD dos_error(NTSTATUS status) { return RtlNtStatusToDosError(status); }

HANDLE handle_of(int fd) { return reinterpret_cast<HANDLE>(_get_osfhandle(fd)); }

// Keeps `h` as a descriptor; closes it and returns -1 when that fails.
int descriptor_of(HANDLE h) {
  int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_BINARY);
  if (fd < 0) CloseHandle(h);
  return fd;
}

// One name relative to the open folder `dir`: NtCreateFile's counterpart of
// openat. The name must be one component (no \ or /).
NTSTATUS open_relative(HANDLE dir, const std::wstring& name, ACCESS_MASK access, ULONG disposition,
                       ULONG options, HANDLE* out) {
  if (name.empty() || name.find_first_of(L"\\/") != std::wstring::npos)
    return static_cast<NTSTATUS>(0xC0000033L);  // STATUS_OBJECT_NAME_INVALID
  UNICODE_STRING text;
  text.Buffer = const_cast<wchar_t*>(name.c_str());
  text.Length = static_cast<USHORT>(name.size() * sizeof(wchar_t));
  text.MaximumLength = text.Length;
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &text, OBJ_CASE_INSENSITIVE, dir, nullptr);
  IO_STATUS_BLOCK io;
  return NtCreateFile(out, access | SYNCHRONIZE, &attributes, &io, nullptr, FILE_ATTRIBUTE_NORMAL,
                      FILE_SHARE_READ | FILE_SHARE_WRITE, disposition,
                      options | FILE_OPEN_REPARSE_POINT | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
}

extern "C" NTSTATUS NTAPI NtQueryDirectoryFile(HANDLE folder, HANDLE event, PIO_APC_ROUTINE apc,
                                               PVOID apc_context, PIO_STATUS_BLOCK io,
                                               PVOID information, ULONG length,
                                               FILE_INFORMATION_CLASS information_class,
                                               BOOLEAN single_entry, PUNICODE_STRING name,
                                               BOOLEAN restart);

// Whether `name` in `dir` is a symbolic link or junction itself, asked by
// name: the folder's own entry for it, read through a new handle to the
// folder (a handle takes the name to look for only in its first query).
// The answer is about the name, never about what it leads to.
bool names_a_link(HANDLE dir, const std::wstring& name) {
  if (name.empty() || name.find_first_of(L"*?<>\"/\\") != std::wstring::npos) return false;
  UNICODE_STRING none = {0, 0, nullptr};
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &none, 0, dir, nullptr);
  IO_STATUS_BLOCK io;
  HANDLE listing;
  if (!NT_SUCCESS(NtCreateFile(&listing, FILE_LIST_DIRECTORY | SYNCHRONIZE, &attributes, &io,
                               nullptr, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               FILE_OPEN, FILE_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT,
                               nullptr, 0)))
    return false;
  UNICODE_STRING text;
  text.Buffer = const_cast<wchar_t*>(name.c_str());
  text.Length = static_cast<USHORT>(name.size() * sizeof(wchar_t));
  text.MaximumLength = text.Length;
  alignas(8) unsigned char entry[sizeof(FILE_DIRECTORY_INFORMATION) + 520 * sizeof(wchar_t)];
  NTSTATUS status = NtQueryDirectoryFile(listing, nullptr, nullptr, nullptr, &io, entry,
                                         sizeof entry, FileDirectoryInformation, TRUE, &text, TRUE);
  CloseHandle(listing);
  return NT_SUCCESS(status) &&
         (reinterpret_cast<FILE_DIRECTORY_INFORMATION*>(entry)->FileAttributes &
          FILE_ATTRIBUTE_REPARSE_POINT);
}

// Whether the open handle is a link or junction itself.
bool is_link_handle(HANDLE h) {
  FILE_BASIC_INFO basic;
  return GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic) &&
         (basic.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

bool set_delete_pending(HANDLE h, bool pending) {
  FILE_DISPOSITION_INFO disposition;
  disposition.DeleteFile = pending ? TRUE : FALSE;
  return SetFileInformationByHandle(h, FileDispositionInfo, &disposition, sizeof disposition);
}

// Deletes the name itself (a file, or a link, never what a link leads to):
// a link that opened as its target is left alone (ERROR_CANT_ACCESS_FILE).
bool delete_relative(HANDLE dir, const std::wstring& name) {
  HANDLE h;
  NTSTATUS status = open_relative(dir, name, DELETE | FILE_READ_ATTRIBUTES, FILE_OPEN,
                                  FILE_NON_DIRECTORY_FILE, &h);
  if (!NT_SUCCESS(status)) {
    SetLastError(RtlNtStatusToDosError(status));
    return false;
  }
  if (names_a_link(dir, name) && !is_link_handle(h)) {
    CloseHandle(h);
    SetLastError(ERROR_CANT_ACCESS_FILE);
    return false;
  }
  bool done = set_delete_pending(h, true);
  CloseHandle(h);
  return done;
}

// The name the open handle `h` has in its folder (its long name, whatever
// name opened it), or "" when the system does not say.
std::wstring own_name(HANDLE h) {
  std::vector<unsigned char> buffer(sizeof(FILE_NAME_INFO) + 32768 * sizeof(wchar_t));
  auto* info = reinterpret_cast<FILE_NAME_INFO*>(buffer.data());
  if (!GetFileInformationByHandleEx(h, FileNameInfo, info, static_cast<DWORD>(buffer.size())))
    return L"";
  std::wstring path(info->FileName, info->FileNameLength / sizeof(wchar_t));
  std::size_t sep = path.find_last_of(L"\\/");
  return sep == std::wstring::npos ? path : path.substr(sep + 1);
}

// Whether `asked` reached an entry by another of its names: the short name
// a FAT or NTFS folder gives a long name ("LONGFI~1.TXT" for
// "longfilename.txt"). Another name's file is not the member's to replace,
// nor another name's folder the member's to enter. Case alone is no other
// name.
bool reached_by_other_name(HANDLE h, const std::wstring& asked, std::wstring* actual) {
  *actual = own_name(h);
  return !actual->empty() &&
         CompareStringOrdinal(actual->c_str(), static_cast<int>(actual->size()), asked.c_str(),
                              static_cast<int>(asked.size()), TRUE) != CSTR_EQUAL;
}

const ACCESS_MASK kFolderAccess = FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES;

}  // namespace

OutputDirectory::~OutputDirectory() {
  if (fd_ >= 0) _close(fd_);
}

OutputDirectory::OutputDirectory(OutputDirectory&& other) noexcept : fd_(other.fd_) {
  other.fd_ = -1;
}

OutputDirectory& OutputDirectory::operator=(OutputDirectory&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) _close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

IoStatus OutputDirectory::open_root(const std::string& path, OutputDirectory& out) {
  std::string p = path.empty() ? std::string(".") : path;
  std::wstring folder = wide(p);
  auto open = [&]() {
    // The user's own path may go through links: no FILE_FLAG_OPEN_REPARSE_POINT.
    return CreateFileW(folder.c_str(), kFolderAccess, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  };
  HANDLE h = open();
  if (h == INVALID_HANDLE_VALUE &&
      (GetLastError() == ERROR_FILE_NOT_FOUND || GetLastError() == ERROR_PATH_NOT_FOUND)) {
    // Create each missing folder on the way, like mkdir -p.
    for (std::size_t i = 1; i <= folder.size(); ++i) {
      if (i == folder.size() || folder[i] == L'/' || folder[i] == L'\\') {
        std::wstring prefix = folder.substr(0, i);
        if (prefix.size() == 2 && prefix[1] == L':') continue;  // a drive, "C:"
        if (!CreateDirectoryW(prefix.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
          return win32_failure("cannot create folder " + p.substr(0, i), GetLastError());
      }
    }
    h = open();
  }
  if (h == INVALID_HANDLE_VALUE) return win32_failure("cannot open folder " + p, GetLastError());
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(h, &info) ||
      !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    CloseHandle(h);
    return IoStatus::failure(ENOTDIR, "cannot open folder " + p + ": " + std::strerror(ENOTDIR));
  }
  int fd = descriptor_of(h);
  if (fd < 0)
    return IoStatus::failure(EMFILE, "cannot open folder " + p + ": " + std::strerror(EMFILE));
  out = OutputDirectory(fd);
  return IoStatus::success();
}

IoStatus OutputDirectory::open_child(const std::string& name, OutputDirectory& out) const {
  std::wstring child = wide(name);
  HANDLE h;
  NTSTATUS status =
      open_relative(handle_of(fd_), child, kFolderAccess, FILE_OPEN_IF, FILE_DIRECTORY_FILE, &h);
  if (!NT_SUCCESS(status)) {
    // A link opened as itself is not a folder to step into, nor is a file.
    HANDLE probe;
    if (NT_SUCCESS(
            open_relative(handle_of(fd_), child, FILE_READ_ATTRIBUTES, FILE_OPEN, 0, &probe))) {
      FILE_BASIC_INFO basic;
      bool link = GetFileInformationByHandleEx(probe, FileBasicInfo, &basic, sizeof basic) &&
                  (basic.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT);
      CloseHandle(probe);
      if (link) return IoStatus::failure(ELOOP, name + " is a symbolic link, not followed");
      return IoStatus::failure(ENOTDIR, name + " exists and is not a folder");
    }
    return win32_failure("cannot open folder " + name, dos_error(status));
  }
  FILE_BASIC_INFO basic;
  if (!GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic) ||
      (basic.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ||
      names_a_link(handle_of(fd_), child)) {
    // A junction or a link to a folder, opened as itself (or, on wine, as
    // what it leads to).
    CloseHandle(h);
    return IoStatus::failure(ELOOP, name + " is a symbolic link, not followed");
  }
  std::wstring actual;
  if (reached_by_other_name(h, child, &actual)) {
    CloseHandle(h);
    return IoStatus::failure(
        EEXIST, name + " is another name of the folder " + narrow(actual) + ", not entered");
  }
  int fd = descriptor_of(h);
  if (fd < 0)
    return IoStatus::failure(EMFILE, "cannot open folder " + name + ": " + std::strerror(EMFILE));
  out = OutputDirectory(fd);
  return IoStatus::success();
}

OutputDirectory::Entry OutputDirectory::look_up(const std::string& name) const {
  Entry e;
  HANDLE probe;
  if (!NT_SUCCESS(
          open_relative(handle_of(fd_), wide(name), FILE_READ_ATTRIBUTES, FILE_OPEN, 0, &probe)))
    return e;
  e.exists = true;
  FILE_BASIC_INFO basic;
  if (GetFileInformationByHandleEx(probe, FileBasicInfo, &basic, sizeof basic)) {
    e.is_folder = basic.FileAttributes & FILE_ATTRIBUTE_DIRECTORY;
    e.is_link = basic.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT;
    // 100-nanosecond steps since 1601 as seconds since 1970.
    e.mtime = static_cast<std::time_t>(basic.LastWriteTime.QuadPart / 10000000LL - 11644473600LL);
  }
  CloseHandle(probe);
  return e;
}

IoStatus OutputDirectory::create_symlink(const std::string& name, const std::string&, bool) const {
  return IoStatus::failure(ENOSYS, name + ": symbolic links are not created on Windows");
}

IoStatus OutputDirectory::set_mode_and_time(int, std::time_t mtime) const {
  // The folder's handle was opened to walk through it: the same folder
  // again (never a name), to change its time. Windows has no permission
  // bits for a folder to take (its read-only attribute means nothing to
  // the file system).
  HANDLE h = ReOpenFile(handle_of(fd_), FILE_WRITE_ATTRIBUTES,
                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                        FILE_FLAG_BACKUP_SEMANTICS);
  if (h == INVALID_HANDLE_VALUE)
    return win32_failure("cannot set the time of a folder", GetLastError());
  FILE_BASIC_INFO basic = {};  // zero: left as it is
  basic.LastWriteTime.QuadPart = (static_cast<LONGLONG>(mtime) + 11644473600LL) * 10000000LL;
  bool ok = SetFileInformationByHandle(h, FileBasicInfo, &basic, sizeof basic);
  DWORD error = GetLastError();
  CloseHandle(h);
  if (!ok) return win32_failure("cannot set the time of a folder", error);
  return IoStatus::success();
}

OutputFile::~OutputFile() { discard(); }

IoStatus OutputFile::create(const OutputDirectory& dir, const std::string& name, bool replace) {
  discard();
  std::wstring file = wide(name);
  HANDLE folder = handle_of(dir.fd());
  const ACCESS_MASK access = GENERIC_WRITE | DELETE | FILE_READ_ATTRIBUTES;
  HANDLE h;
  NTSTATUS status = open_relative(folder, file, access, FILE_CREATE, FILE_NON_DIRECTORY_FILE, &h);
  std::string temp;
  if (!NT_SUCCESS(status) && dos_error(status) == ERROR_ALREADY_EXISTS) {
    HANDLE probe;
    if (!NT_SUCCESS(status =
                        open_relative(folder, file, FILE_READ_ATTRIBUTES, FILE_OPEN, 0, &probe)))
      return win32_failure("cannot create " + name, dos_error(status));
    FILE_BASIC_INFO basic;
    const DWORD attributes =
        GetFileInformationByHandleEx(probe, FileBasicInfo, &basic, sizeof basic)
            ? basic.FileAttributes
            : 0;
    const bool is_folder = attributes & FILE_ATTRIBUTE_DIRECTORY;
    const bool is_link = attributes & FILE_ATTRIBUTE_REPARSE_POINT;
    std::wstring actual;
    bool other_name = reached_by_other_name(probe, file, &actual);
    CloseHandle(probe);
    if (other_name)
      return IoStatus::failure(EEXIST,
                               name + " is another name of " + narrow(actual) + ", not replaced");
    if (is_folder && !is_link) return IoStatus::failure(EISDIR, name + " exists and is a folder");
    if (!replace) return IoStatus::failure(EEXIST, name + " exists, not overwritten");
    // A link or junction to a folder is a folder to the rename: refused
    // now, before the member is decoded, as a read-only file is (which the
    // rename may not replace either).
    if (is_folder)
      return IoStatus::failure(
          ELOOP, name + " is a symbolic link or junction to a folder, " + "not replaced");
    if (attributes & FILE_ATTRIBUTE_READONLY)
      return IoStatus::failure(EACCES, "cannot replace " + name + ": " + std::strerror(EACCES));
    // A new file beside it, renamed over the name once complete: the old
    // file stays whole until then, and the rename never writes through a
    // link nor into a file that is hard-linked elsewhere.
    for (int attempt = 0; attempt < 100; ++attempt) {
      temp = temporary_name_beside(name);
      status = open_relative(folder, wide(temp), access, FILE_CREATE, FILE_NON_DIRECTORY_FILE, &h);
      if (NT_SUCCESS(status) || dos_error(status) != ERROR_ALREADY_EXISTS) break;
    }
    if (!NT_SUCCESS(status))
      return win32_failure("cannot create a temporary file to replace " + name, dos_error(status));
  }
  if (!NT_SUCCESS(status)) return win32_failure("cannot create " + name, dos_error(status));
  if (!set_delete_pending(h, true)) {
    DWORD error = GetLastError();
    CloseHandle(h);
    delete_relative(folder, temp.empty() ? file : wide(temp));
    return win32_failure("cannot create " + name, error);
  }
  fd_ = descriptor_of(h);
  if (fd_ < 0)
    return IoStatus::failure(EMFILE, "cannot create " + name + ": " + std::strerror(EMFILE));
  dir_fd_ = dir.fd();
  name_ = name;
  temp_name_ = temp;
  return IoStatus::success();
}

IoStatus OutputFile::write(const std::uint8_t* data, std::size_t size) {
  HANDLE h = handle_of(fd_);
  while (size > 0) {
    DWORD chunk = size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size);
    DWORD done = 0;
    if (!WriteFile(h, data, chunk, &done, nullptr))
      return win32_failure("cannot write " + name_, GetLastError());
    if (done == 0) return IoStatus::failure(EIO, "cannot write " + name_);
    data += done;
    size -= done;
  }
  return IoStatus::success();
}

IoStatus OutputFile::finish(int mode, std::time_t mtime) {
  HANDLE h = handle_of(fd_);
  auto fail = [&](const std::string& what, DWORD error) {
    discard();
    return win32_failure(what, error);
  };
  FILE_BASIC_INFO basic;
  if (!GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic))
    return fail("cannot set the time of " + name_, GetLastError());
  // Seconds since 1970 as 100-nanosecond steps since 1601; a zero time
  // leaves that time as it is.
  basic.LastWriteTime.QuadPart = (static_cast<LONGLONG>(mtime) + 11644473600LL) * 10000000LL;
  basic.LastAccessTime.QuadPart = 0;
  basic.CreationTime.QuadPart = 0;
  basic.ChangeTime.QuadPart = 0;
  if (!SetFileInformationByHandle(h, FileBasicInfo, &basic, sizeof basic))
    return fail("cannot set the time of " + name_, GetLastError());
  // The file is complete: it stays when the handle closes.
  if (!set_delete_pending(h, false)) return fail("cannot write " + name_, GetLastError());
  // Windows has no permission bits: a file its owner may not write becomes
  // read-only (after the deletion mark is gone: a read-only file cannot
  // carry one; a read-only file may still be renamed).
  if (mode >= 0 && !(mode & 0200)) {
    basic.FileAttributes |= FILE_ATTRIBUTE_READONLY;
    if (!SetFileInformationByHandle(h, FileBasicInfo, &basic, sizeof basic))
      return fail("cannot set the mode of " + name_, GetLastError());
  }
  if (replacing()) return take_the_name();
  _close(fd_);
  fd_ = -1;
  return IoStatus::success();
}

IoStatus OutputFile::take_the_name() {
  HANDLE h = handle_of(fd_);
  const std::wstring target = wide(name_);
  std::vector<unsigned char> buffer(sizeof(FILE_RENAME_INFORMATION) +
                                    target.size() * sizeof(wchar_t));
  auto* info = reinterpret_cast<FILE_RENAME_INFORMATION*>(buffer.data());
  info->RootDirectory = handle_of(dir_fd_);
  info->FileNameLength = static_cast<ULONG>(target.size() * sizeof(wchar_t));
  std::memcpy(info->FileName, target.data(), info->FileNameLength);
  // POSIX semantics where the system has them (FileRenameInformationEx,
  // Windows 10 1607 and later: the old file may be open elsewhere, its name
  // goes at once), else the plain rename with ReplaceIfExists. The first
  // field is the flags of the one, ReplaceIfExists (its first byte) of the
  // other.
  const ULONG replace_posix = 0x1 | 0x2;  // FILE_RENAME_REPLACE_IF_EXISTS | _POSIX_SEMANTICS
  std::memcpy(buffer.data(), &replace_posix, sizeof replace_posix);
  IO_STATUS_BLOCK io;
  const auto rename_ex = static_cast<FILE_INFORMATION_CLASS>(65);  // FileRenameInformationEx
  NTSTATUS status =
      NtSetInformationFile(h, &io, info, static_cast<ULONG>(buffer.size()), rename_ex);
  if (!NT_SUCCESS(status)) {
    const ULONG replace = 1;
    std::memcpy(buffer.data(), &replace, sizeof replace);
    status = NtSetInformationFile(h, &io, info, static_cast<ULONG>(buffer.size()),
                                  FileRenameInformation);
  }
  if (!NT_SUCCESS(status)) {
    DWORD error = dos_error(status);
    // Writable again, so that it can carry the mark for deletion.
    FILE_BASIC_INFO basic;
    if (GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic) &&
        (basic.FileAttributes & FILE_ATTRIBUTE_READONLY)) {
      basic.FileAttributes &= ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
      SetFileInformationByHandle(h, FileBasicInfo, &basic, sizeof basic);
    }
    discard();
    return win32_failure("cannot replace " + name_, error);
  }
  _close(fd_);
  fd_ = -1;
  temp_name_.clear();
  return IoStatus::success();
}

void OutputFile::discard() {
  if (fd_ < 0) return;
  // Still delete pending (or marked again): closing removes it.
  set_delete_pending(handle_of(fd_), true);
  _close(fd_);
  fd_ = -1;
  temp_name_.clear();
}

bool symbolic_links_supported() { return false; }

int creation_mask() { return 0; }

std::string output_name_problem(const std::string& name) { return windows_name_problem(name); }

std::string output_name_key(const std::string& name) {
  // NTFS compares names by their upper-case form, letter by letter; the
  // invariant locale's upper case is that mapping (no Turkish dotless i).
  std::wstring text = wide(name);
  if (text.empty()) return name;
  std::wstring upper(text.size(), L'\0');
  int n = LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, text.data(),
                        static_cast<int>(text.size()), upper.data(), static_cast<int>(upper.size()),
                        nullptr, nullptr, 0);
  if (n <= 0) return name;
  upper.resize(static_cast<std::size_t>(n));
  return narrow(upper);
}

namespace {

int interrupt_exit_status = 0;

BOOL WINAPI end_on_interrupt(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  // The handle's delete mark removes a partial file as the process ends.
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(interrupt_exit_status));
  return TRUE;
}

}  // namespace

void remove_partial_output_on_signals(int interrupt_status) {
  interrupt_exit_status = interrupt_status;
  if (interrupt_status != 0) SetConsoleCtrlHandler(end_on_interrupt, TRUE);
}

}  // namespace ziplib
