// The check of standard output, the same on every system: the C library
// keeps a failed write in the stream's error flag, and a flush that fails
// says why in errno.
#include "ziplib/io/standard_streams.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace ziplib {

namespace {

// Why a write through write_standard_output() failed first; 0 while none has.
int first_write_error = 0;
// Standard output was found lost, and why (0: not known).
bool lost = false;
int lost_error = 0;

}  // namespace

bool write_standard_output(const void* data, std::size_t size) {
  errno = 0;
  if (std::fwrite(data, 1, size, stdout) == size) return true;
  if (first_write_error == 0) first_write_error = errno != 0 ? errno : EIO;
  return false;
}

bool standard_output_ok(const char* program) {
  if (lost) return false;
  errno = 0;
  const bool flushed = std::fflush(stdout) == 0;
  const int error = !flushed && errno != 0 ? errno : first_write_error;
  if (flushed && !std::ferror(stdout)) return true;
  lost = true;
  lost_error = error;
  // A printf() that failed before this flush left only the stream's error
  // flag, not its reason.
  std::string why = error != 0 ? std::string(": ") + std::strerror(error) : "";
  std::fprintf(stderr, "%s: cannot write to standard output%s\n", program, why.c_str());
  std::fflush(stderr);
  return false;
}

bool standard_output_lost_to_full_disk() { return lost && lost_error == ENOSPC; }

}  // namespace ziplib
