/*
 * Hands a command line to the interpreter in a fixed order: the length check comes first, so a
 * line that is too long starts nothing, then the flush, the run and the console reset. An error
 * from the platform ends the run through raise_error, while the way the command itself ended is
 * only returned.
 */
#include "veldor/services/shell_runner.h"

#include "veldor/services/runtime.h"

namespace veldor {

std::string interpreter_path(const std::vector<std::string>& environment) {
  constexpr std::string_view key = "COMSPEC=";
  // An entry shorter than the key compares unequal. "COMSPEC=" with nothing behind it does match
  // and gives an empty path, not /bin/sh.
  for (const std::string& entry : environment)
    if (entry.compare(0, key.size(), key) == 0) return entry.substr(key.size());
  return "/bin/sh";
}

std::string quoted_word(Runtime& rt, std::string_view word) { return rt.platform.quote_word(word); }

std::string quoted_words(Runtime& rt, std::string_view text) {
  return rt.platform.quote_words(text);
}

void check_command_line(Runtime& rt, const std::string& line, const CallSite& where) {
  if (line.size() > max_command_line) raise_error(rt, err_illegal_function_call, where);
}

CommandEnd run_command_line(Runtime& rt, const CommandLine& command, const CallSite& where) {
  check_command_line(rt, command.line, where);
  std::string interpreter = interpreter_path(rt.platform.environment());
  // Everything veldor has written goes out before the child writes.
  rt.platform.flush();
  CommandEnd end = CommandEnd::succeeded;
  int error = rt.platform.run_interpreter(interpreter, command.text, &end);
  // Comes before the error check, so that a report raised below also starts from the console state
  // after the child.
  rt.console.after_child();
  if (error != 0) raise_error(rt, error, where);
  return end;
}

}  // namespace veldor
