// Checks of the invariants the code states in its comments: a table that
// must be full, a count that never passes its bound, a cursor that stays
// inside its buffer. TOOLS_CHECK(condition) tests the condition in builds
// made with TOOLS_ASSERTS (the sanitizer and fuzz builds) and ends the
// process with the file, line and condition when it is false; in release
// builds it compiles to nothing and the condition is not evaluated, so it
// may cost what it likes but must have no effect of its own.
//
// These are for the program's own mistakes only. Anything that outside
// input can make false (an archive, a command line, a file on disk) is
// checked with an ordinary test and reported as an error.
#pragma once

#if defined(TOOLS_ASSERTS)

#include <cstdio>
#include <cstdlib>

namespace ziplib::detail {

[[noreturn]] inline void check_failed(const char* condition, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: invariant does not hold: %s\n", file, line, condition);
  std::abort();
}

}  // namespace ziplib::detail

#define TOOLS_CHECK(condition)        \
  ((condition) ? static_cast<void>(0) \
               : ::ziplib::detail::check_failed(#condition, __FILE__, __LINE__))

#else

#define TOOLS_CHECK(condition) static_cast<void>(sizeof(!(condition)))

#endif
