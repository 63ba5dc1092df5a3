// Windows error codes in the words the Linux build uses, for the Windows
// files of io/ only: each code is mapped onto the nearest errno, and the
// message is the C library's text for it ("No such file or directory"), so
// that a failure reads the same on both systems.
#ifndef ZIPLIB_IO_WIN32_ERROR_H
#define ZIPLIB_IO_WIN32_ERROR_H

#include <windows.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace ziplib::win32 {

inline int errno_for(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
      return ENOENT;
    case ERROR_ALREADY_EXISTS:
    case ERROR_FILE_EXISTS:
      return EEXIST;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return EACCES;
    case ERROR_DIRECTORY:
      return ENOTDIR;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_WRITE_PROTECT:
      return EROFS;
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
      return EINVAL;
    case ERROR_FILENAME_EXCED_RANGE:
      return ENAMETOOLONG;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ENOMEM;
    case ERROR_TOO_MANY_OPEN_FILES:
      return EMFILE;
    default:
      return EIO;
  }
}

inline std::string error_text(DWORD error) { return std::strerror(errno_for(error)); }

}  // namespace ziplib::win32

#endif
