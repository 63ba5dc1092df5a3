// The shell runner: hands one command line to the command interpreter and
// waits for it to end. The interpreter is the program named by the first
// environment entry that begins exactly with "COMSPEC=", else /bin/sh; it
// is started as `INTERP -o noglob -c LINE`, so that wildcards in the line
// reach the programs as typed (they expand them themselves).
#ifndef VELDOR_SERVICES_SHELL_RUNNER_H
#define VELDOR_SERVICES_SHELL_RUNNER_H

#include <string>
#include <string_view>
#include <vector>

#include "veldor/services/error_report.h"

namespace veldor {

struct Runtime;

constexpr std::size_t max_command_line = 124;

std::string interpreter_path(const std::vector<std::string>& environment);

// Quotes `text` for the interpreter when it holds anything but letters,
// digits and ._-+=,:@%/ so that it stays one word whatever it holds.
std::string shell_word(std::string_view text);

// Runs `line`: error 5 when it is longer than 124 characters or the
// interpreter cannot be started, 7 when that was for lack of memory. The
// interpreter's own exit status is not looked at.
void run_command_line(Runtime& rt, const std::string& line,
                      const CallSite& where = CallSite::current());

}  // namespace veldor

#endif
