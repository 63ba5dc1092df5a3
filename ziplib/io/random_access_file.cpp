#include "ziplib/io/random_access_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace ziplib {

std::string out_of_range_message(std::uint64_t offset, std::uint64_t count, std::uint64_t size) {
  if (offset <= size && count <= size - offset) return {};
  return "read past the end of the file (offset " + std::to_string(offset) + ", " +
         std::to_string(count) + " bytes, file size " + std::to_string(size) + ")";
}

std::unique_ptr<RandomAccessFile> RandomAccessFile::open(const std::string& path,
                                                         std::string* error) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    *error = std::string("cannot open: ") + std::strerror(errno);
    return nullptr;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    *error = std::string("cannot get the file's size: ") + std::strerror(errno);
    ::close(fd);
    return nullptr;
  }
  if (S_ISDIR(st.st_mode)) {
    *error = "is a directory, not a file";
    ::close(fd);
    return nullptr;
  }
  if (!S_ISREG(st.st_mode)) {
    // Pipes and devices have no fixed size to read backwards from.
    *error = "is not a regular file";
    ::close(fd);
    return nullptr;
  }
  return std::unique_ptr<RandomAccessFile>(
      new RandomAccessFile(fd, static_cast<std::uint64_t>(st.st_size), path));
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

bool MemoryRandomAccess::read_at(std::uint64_t offset, std::span<std::uint8_t> buf,
                                 std::string* error) {
  std::string range = out_of_range_message(offset, buf.size(), data_.size());
  if (!range.empty()) {
    *error = range;
    return false;
  }
  if (!buf.empty()) std::memcpy(buf.data(), data_.data() + offset, buf.size());
  return true;
}

}  // namespace ziplib
