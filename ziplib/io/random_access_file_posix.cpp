// Reading archives at offsets on POSIX systems: open() that never blocks,
// fstat() for the identity, pread() for the reads.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "ziplib/io/random_access_file.h"

namespace ziplib {

namespace {

FileIdentity identity_of(const struct stat& st) {
  FileIdentity id;
  id.device = static_cast<std::uint64_t>(st.st_dev);
  id.inode = static_cast<std::uint64_t>(st.st_ino);
  id.size = static_cast<std::uint64_t>(st.st_size);
  id.mtime_sec = static_cast<std::int64_t>(st.st_mtim.tv_sec);
  id.mtime_nsec = static_cast<std::int64_t>(st.st_mtim.tv_nsec);
  id.ctime_sec = static_cast<std::int64_t>(st.st_ctim.tv_sec);
  id.ctime_nsec = static_cast<std::int64_t>(st.st_ctim.tv_nsec);
  id.links = static_cast<std::uint64_t>(st.st_nlink);
  return id;
}

// Why a file of this type is not opened as an archive.
std::string not_a_regular_file(mode_t mode) {
  if (S_ISDIR(mode)) return "is a directory, not a file";
  if (S_ISFIFO(mode)) return "is a FIFO, not a regular file";
  if (S_ISSOCK(mode)) return "is a socket, not a regular file";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "is a device, not a regular file";
  return "is not a regular file";
}

}  // namespace

bool identify(const std::string& path, FileIdentity* identity, std::string* error) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    *error = std::string("cannot look at it: ") + std::strerror(errno);
    return false;
  }
  *identity = identity_of(st);
  return true;
}

std::unique_ptr<RandomAccessFile> RandomAccessFile::open(const std::string& path,
                                                         std::string* error, FinalLink link) {
  // O_NONBLOCK: opening a FIFO would otherwise wait for a writer, a serial
  // device for its carrier. O_NOCTTY: a terminal never becomes ours. The
  // flag has no effect on reading a regular file, the only kind kept open.
  const int no_follow = link == FinalLink::refuse ? O_NOFOLLOW : 0;
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | no_follow);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    int err = errno;
    struct stat st;
    if (err == ELOOP && link == FinalLink::refuse && ::lstat(path.c_str(), &st) == 0 &&
        S_ISLNK(st.st_mode)) {
      *error = "is a symbolic link, which is not followed";
      return nullptr;
    }
    // A socket cannot be opened at all; say what it is rather than ENXIO.
    if (err == ENXIO && ::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
      *error = not_a_regular_file(st.st_mode);
    else
      *error = std::string("cannot open: ") + std::strerror(err);
    return nullptr;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    *error = std::string("cannot get the file's size: ") + std::strerror(errno);
    ::close(fd);
    return nullptr;
  }
  if (!S_ISREG(st.st_mode)) {
    // Pipes and devices have no fixed size to read backwards from.
    *error = not_a_regular_file(st.st_mode);
    ::close(fd);
    return nullptr;
  }
  return std::unique_ptr<RandomAccessFile>(new RandomAccessFile(fd, identity_of(st), path));
}

RandomAccessFile::~RandomAccessFile() { ::close(fd_); }

bool RandomAccessFile::read_at(std::uint64_t offset, std::span<std::uint8_t> buf,
                               std::string* error) {
  std::string range = out_of_range_message(offset, buf.size(), size_);
  if (!range.empty()) {
    *error = range;
    return false;
  }
  std::size_t done = 0;
  while (done < buf.size()) {
    ssize_t n =
        ::pread(fd_, buf.data() + done, buf.size() - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      *error = std::string("read error: ") + std::strerror(errno);
      return false;
    }
    if (n == 0) {
      // The file shrank after it was opened.
      *error = "the file ended early (offset " + std::to_string(offset + done) +
               "): was it changed while being read?";
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace ziplib
