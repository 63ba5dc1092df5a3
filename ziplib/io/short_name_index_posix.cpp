// The short-name index's file on POSIX systems: made with O_CREAT | O_EXCL
// | O_NOFOLLOW, mode 0600, so that nothing that stands at the name (a file,
// a link planted there) is written to or replaced; read without following a
// link and without waiting on a FIFO, and only when the file is the user's
// own and nobody else may write it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "ziplib/io/short_name_index.h"

namespace ziplib {
namespace {

// Far more than the records of any folder's archives take.
constexpr off_t kLargestIndex = off_t{256} << 20;

}  // namespace

bool write_short_name_index(const std::string& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool ok = true;
  while (ok && !bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  if (::close(fd) != 0 && errno != EINTR) ok = false;
  if (!ok) ::unlink(path.c_str());  // the file made here, and never whole
  return ok;
}

bool read_short_name_index(const std::string& path, std::string* bytes) {
  bytes->clear();
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() &&
            (st.st_mode & (S_IWGRP | S_IWOTH)) == 0 && st.st_size <= kLargestIndex;
  if (ok) {
    bytes->resize(static_cast<std::size_t>(st.st_size));
    std::size_t got = 0;
    while (got < bytes->size()) {
      const ssize_t n = ::read(fd, bytes->data() + got, bytes->size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    // A file that changed size meanwhile is read as it stood: its end
    // decides whether it counts.
    bytes->resize(got);
  }
  ::close(fd);
  if (!ok) bytes->clear();
  return ok;
}

}  // namespace ziplib
