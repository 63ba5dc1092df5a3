// Reading archives at offsets on Windows: CreateFileW on the UTF-16 form of
// the name, ReadFile with the offset in an OVERLAPPED on a synchronous handle
// (a positioned read, so threads can share one file, as pread allows).
//
// The handle is kept as a C run-time descriptor (_open_osfhandle), which is
// what the class stores on every system. Failures are worded with the C
// library's texts for the nearest errno, so that messages read the same as
// on Linux ("cannot open: No such file or directory").
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cerrno>
#include <cstring>

#include "ziplib/io/random_access_file.h"
#include "ziplib/io/win32_error.h"
#include "ziplib/io/win32_text.h"

namespace ziplib {

namespace {

using win32::wide;

std::string system_text(DWORD error) { return win32::error_text(error); }

// The identity of an open file: its volume and file index stand for device
// and inode; the times are in 100 ns units since 1601, kept as seconds and
// nanoseconds like the POSIX ones. False when the system will not say.
bool identity_of(HANDLE h, FileIdentity* id) {
  BY_HANDLE_FILE_INFORMATION info;
  FILE_BASIC_INFO basic;
  if (!GetFileInformationByHandle(h, &info) ||
      !GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic))
    return false;
  auto split = [](std::int64_t ticks, std::int64_t* sec, std::int64_t* nsec) {
    *sec = ticks / 10000000;
    *nsec = ticks % 10000000 * 100;
  };
  id->device = info.dwVolumeSerialNumber;
  id->inode = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  id->size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  split(basic.LastWriteTime.QuadPart, &id->mtime_sec, &id->mtime_nsec);
  split(basic.ChangeTime.QuadPart, &id->ctime_sec, &id->ctime_nsec);
  id->links = info.nNumberOfLinks;
  return true;
}

}  // namespace

bool identify(const std::string& path, FileIdentity* identity, std::string* error) {
  // No access asked for: attributes only, and folders too.
  HANDLE h =
      CreateFileW(wide(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    *error = "cannot look at it: " + system_text(GetLastError());
    return false;
  }
  bool ok = identity_of(h, identity);
  if (!ok) *error = "cannot look at it: " + system_text(GetLastError());
  CloseHandle(h);
  return ok;
}

std::unique_ptr<RandomAccessFile> RandomAccessFile::open(const std::string& path,
                                                         std::string* error, FinalLink link) {
  std::wstring name = wide(path);
  DWORD attributes = GetFileAttributesW(name.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    *error = "is a directory, not a file";
    return nullptr;
  }
  // Others may do with the file what they could on Linux meanwhile: read
  // it, rename or replace it (rezip's atomic replace) and write it (rezip
  // reads its new archive back while its own writing handle is still open).
  // A change is found where it matters: the identity moves with it.
  HANDLE h = CreateFileW(
      name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING,
      link == FinalLink::refuse ? FILE_FLAG_OPEN_REPARSE_POINT : FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    *error = "cannot open: " + system_text(GetLastError());
    return nullptr;
  }
  // Opened as itself, a link (or a junction, any reparse point) is refused.
  FILE_ATTRIBUTE_TAG_INFO tag;
  if (link == FinalLink::refuse &&
      (!GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag) ||
       (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))) {
    CloseHandle(h);
    *error = "is a symbolic link, which is not followed";
    return nullptr;
  }
  DWORD type = GetFileType(h);
  if (type != FILE_TYPE_DISK) {
    // Pipes and devices have no fixed size to read backwards from.
    CloseHandle(h);
    *error = type == FILE_TYPE_PIPE   ? "is a pipe, not a regular file"
             : type == FILE_TYPE_CHAR ? "is a device, not a regular file"
                                      : "is not a regular file";
    return nullptr;
  }
  FileIdentity identity;
  if (!identity_of(h, &identity)) {
    *error = "cannot get the file's size: " + system_text(GetLastError());
    CloseHandle(h);
    return nullptr;
  }
  int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDONLY | _O_BINARY);
  if (fd < 0) {
    CloseHandle(h);
    *error = "cannot open: " + std::string(std::strerror(EMFILE));
    return nullptr;
  }
  return std::unique_ptr<RandomAccessFile>(new RandomAccessFile(fd, identity, path));
}

RandomAccessFile::~RandomAccessFile() { _close(fd_); }

bool RandomAccessFile::read_at(std::uint64_t offset, std::span<std::uint8_t> buf,
                               std::string* error) {
  std::string range = out_of_range_message(offset, buf.size(), size_);
  if (!range.empty()) {
    *error = range;
    return false;
  }
  HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(fd_));
  std::size_t done = 0;
  while (done < buf.size()) {
    std::uint64_t at = offset + done;
    OVERLAPPED where = {};
    where.Offset = static_cast<DWORD>(at);
    where.OffsetHigh = static_cast<DWORD>(at >> 32);
    std::size_t left = buf.size() - done;
    DWORD want = left > (1u << 30) ? (1u << 30) : static_cast<DWORD>(left);
    DWORD got = 0;
    if (!ReadFile(h, buf.data() + done, want, &got, &where)) {
      DWORD e = GetLastError();
      if (e != ERROR_HANDLE_EOF) {
        *error = "read error: " + system_text(e);
        return false;
      }
      got = 0;
    }
    if (got == 0) {
      // The file shrank after it was opened.
      *error = "the file ended early (offset " + std::to_string(at) +
               "): was it changed while being read?";
      return false;
    }
    done += got;
  }
  return true;
}

}  // namespace ziplib
