// The shell runner: hands one command line to the command interpreter and
// waits for it to end. The interpreter is the program named by the first
// environment entry that begins exactly with "COMSPEC=", else /bin/sh; the
// platform starts it without globbing (wildcards reach the programs as
// typed, and they expand them themselves) and with redirections that only
// ever create a new file.
//
// Words that come from outside (the command tail, names from the listing)
// are spelled for the interpreter by the platform, so that they reach the
// program exactly as they stand and never become syntax; the 124-character
// limit judges the line as it is before that quoting.
#ifndef VELDOR_SERVICES_SHELL_RUNNER_H
#define VELDOR_SERVICES_SHELL_RUNNER_H

#include <string>
#include <string_view>
#include <vector>

#include "veldor/platform/platform.h"
#include "veldor/services/error_report.h"

namespace veldor {

struct Runtime;

constexpr std::size_t max_command_line = 124;

std::string interpreter_path(const std::vector<std::string>& environment);

// A command line as veldor builds it (`line`, what the length limit
// judges) and as the interpreter is handed it (`text`, outside words
// quoted).
struct CommandLine {
  std::string line;
  std::string text;
};

// Outside words as the interpreter is to get them: `word` as one argument,
// or the words of `text` (runs of non-blanks, blanks kept), each reaching
// the program exactly as it stands.
std::string quoted_word(Runtime& rt, std::string_view word);
std::string quoted_words(Runtime& rt, std::string_view text);

// Error 5 when `line` is longer than 124 characters.
void check_command_line(Runtime& rt, const std::string& line,
                        const CallSite& where = CallSite::current());

// Runs the command: error 5 when its line is longer than 124 characters or
// the interpreter cannot be started, 7 when that was for lack of memory.
// Returns how the command ended; what to make of that is the caller's.
CommandEnd run_command_line(Runtime& rt, const CommandLine& command,
                            const CallSite& where = CallSite::current());

}  // namespace veldor

#endif
