// The programs' standard streams as they need them: bytes in, bytes out.
// On systems whose C library translates line ends on text streams (Windows:
// LF to CR LF on output, CR LF to LF on input) the translation is turned
// off, so that `pkunzip -c` writes members byte for byte and listings keep
// the line ends they are written with. And the check that what a program
// wrote to standard output arrived.
#pragma once

#include <cstddef>

namespace ziplib {

// Call first thing in main(), before anything is read or written.
void use_binary_standard_streams();

// Flushes standard output and checks that everything written there so far
// has arrived. When something was lost (a full disk, a pipe whose reader has
// gone while SIGPIPE is ignored), says so once on standard error,
// "PROGRAM: cannot write to standard output: No space left on device", and
// returns false, then and on every later call. Programs whose output is
// their report call it where they flush and before they exit, and fail when
// it says false (standard_streams.cpp).
bool standard_output_ok(const char* program);

// True when standard_output_ok() found standard output lost, and the
// reason was a full disk.
bool standard_output_lost_to_full_disk();

// Writes `size` bytes to standard output, through its buffer; false when
// they did not all go. The reason is kept for standard_output_ok(), which
// a later flush that succeeds (the C library drops what it could not
// write) would not tell.
bool write_standard_output(const void* data, std::size_t size);

}  // namespace ziplib
