// The system's reasons (errno) as the io layer's POSIX files put them into
// messages.
#pragma once

#include <cerrno>
#include <cstring>
#include <string>

namespace ziplib {

inline std::string errno_text(int err) { return std::strerror(err); }

// Why a write failed. EFBIG ("File too large") comes from the process's
// file size limit (ulimit -f, RLIMIT_FSIZE) or from the largest file the
// file system takes, which the bare text does not say.
inline std::string write_failure_text(int err) {
  if (err == EFBIG)
    return errno_text(err) +
           " (over the file size limit, ulimit -f, or the file system's largest file)";
  return errno_text(err);
}

}  // namespace ziplib
