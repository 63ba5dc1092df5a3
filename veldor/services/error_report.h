// Run-time errors. No operation in veldor hands an error back to its caller:
// one that cannot be carried out raises a run-time error by number, and the
// report printed here ends the process. The report names the failing call
// by a location code, derived from the call site: the calling module's
// number and the source line of the call, so the same call gives the same
// code in every build.
#ifndef VELDOR_SERVICES_ERROR_REPORT_H
#define VELDOR_SERVICES_ERROR_REPORT_H

#include <string>
#include <string_view>

#include "veldor/platform/error_number.h"

namespace veldor {

struct Runtime;

// Where an operation was called from. Operations that can fail take one as
// their last parameter, defaulted to CallSite::current(), which the
// compiler fills in with the position of the call (the builtins behave as
// std::source_location does, and need no library support).
class CallSite {
 public:
  static constexpr CallSite current(const char* file = __builtin_FILE(),
                                    unsigned line = __builtin_LINE()) {
    return CallSite(file, line);
  }
  constexpr const char* file_name() const { return file_; }
  constexpr unsigned line() const { return line_; }

 private:
  constexpr CallSite(const char* file, unsigned line) : file_(file), line_(line) {}
  const char* file_;
  unsigned line_;
};

// Where a service that works below the run's state (the file table, the
// item reader) sends a failure: raising it ends the process, so it never
// returns. The run's state implements it with raise_error.
class ErrorRaiser {
 public:
  [[noreturn]] virtual void raise(int number, const CallSite& where) = 0;

 protected:
  ~ErrorRaiser() = default;
};

// The message for an error number; "Unprintable error" for a number
// without one.
std::string_view error_message(int number);

// The module number of a source file, from the file's base name.
unsigned module_number(std::string_view file_name);

// "MMMM:LLLL": module number and line, four upper-case hex digits each.
std::string location_code(const CallSite& where);

// Prints the report, closes every open file, shows the key prompt when
// both standard input and output are the console, and ends the process
// with the error number as its exit code.
[[noreturn]] void raise_error(Runtime& rt, int number, const CallSite& where);

}  // namespace veldor

#endif
