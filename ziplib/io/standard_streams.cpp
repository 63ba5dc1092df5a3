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

}  // namespace

bool write_standard_output(const void* data, std::size_t size) {
  errno = 0;
  if (std::fwrite(data, 1, size, stdout) == size) return true;
  if (first_write_error == 0) first_write_error = errno != 0 ? errno : EIO;
  return false;
}

bool standard_output_ok(const char* program) {
  static bool lost = false;
  if (lost) return false;
  errno = 0;
  const bool flushed = std::fflush(stdout) == 0;
  const int error = !flushed && errno != 0 ? errno : first_write_error;
  if (flushed && !std::ferror(stdout)) return true;
  lost = true;
  // A printf() that failed before this flush left only the stream's error
  // flag, not its reason.
  std::string why = error != 0 ? std::string(": ") + std::strerror(error) : "";
  std::fprintf(stderr, "%s: cannot write to standard output%s\n", program, why.c_str());
  std::fflush(stderr);
  return false;
}

}  // namespace ziplib
