/*
 * Makes, fills, reads back and closes the descriptor a scratch file lives on under POSIX.
 * Appending relies on the descriptor's own position, which only write_out() moves; read_at() gives
 * pread() an offset of its own, so the two can be mixed in any order.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "ziplib/io/atomic_file.h"
#include "ziplib/io/errno_text.h"
#include "ziplib/io/scratch_file.h"

namespace ziplib {

std::unique_ptr<ScratchFile> ScratchFile::create_beside(const std::string& path,
                                                        std::string* error) {
  std::string dir = folder_of(path);
  int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) {
    // No O_TMPFILE on this file system: a named file, removed at once.
    std::string name = dir + "/.rezip-XXXXXX";
    // mkostemp() puts the name it chose over the X's in `name` itself, so unlink() gets the real
    // one.
    fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd >= 0) ::unlink(name.c_str());
  }
  if (fd < 0) {
    *error = "cannot make a temporary file in " + dir + ": " + std::strerror(errno);
    return nullptr;
  }
  return std::unique_ptr<ScratchFile>(new ScratchFile(fd));
}

ScratchFile::~ScratchFile() {
  if (handle_ != kNoFile) ::close(static_cast<int>(handle_));
}

bool ScratchFile::write_out(const std::uint8_t* data, std::size_t size) {
  const int fd = static_cast<int>(handle_);
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    // A short write goes round again with the rest. A write of 0 bytes sets no errno, so it is
    // reported as a full disk.
    if (n <= 0) {
      error_ = "cannot write a temporary file: " + write_failure_text(n < 0 ? errno : ENOSPC);
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

std::size_t ScratchFile::read_at(std::uint64_t pos, std::uint8_t* buf, std::size_t size) const {
  ssize_t n;
  do n = ::pread(static_cast<int>(handle_), buf, size, static_cast<off_t>(pos));
  while (n < 0 && errno == EINTR);
  return n > 0 ? static_cast<std::size_t>(n) : 0;
}

}  // namespace ziplib
