// Test helper: another program's change to a file, made the way that is
// hardest to notice.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <string>

namespace ziplib::testing {

// Changes one byte at `offset` of the file in place and sets its access and
// modification times back to what they were, as a careless tool might. The
// change time cannot be set back; the edit is repeated until it differs
// from `ctime_sec`/`ctime_nsec` (the file's change time before), which the
// file system's clock granularity may delay by a tick. False on any failure.
inline bool edit_keeping_mtime(const std::string& path, std::uint64_t offset,
                               std::int64_t ctime_sec, std::int64_t ctime_nsec) {
  struct stat before;
  if (::stat(path.c_str(), &before) != 0) return false;
  int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  unsigned char byte = 0;
  bool ok = ::pread(fd, &byte, 1, static_cast<off_t>(offset)) == 1;
  byte ^= 0x01;
  bool changed = false;
  for (int round = 0; ok && round < 100000; ++round) {
    struct timespec times[2] = {before.st_atim, before.st_mtim};
    struct stat now;
    ok = ::pwrite(fd, &byte, 1, static_cast<off_t>(offset)) == 1 && ::futimens(fd, times) == 0 &&
         ::fstat(fd, &now) == 0;
    if (ok && (now.st_ctim.tv_sec != ctime_sec || now.st_ctim.tv_nsec != ctime_nsec)) {
      changed = true;
      break;
    }
    ::usleep(1000);
  }
  ::close(fd);
  return ok && changed;
}

}  // namespace ziplib::testing
