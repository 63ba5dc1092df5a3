#include "veldor/services/shell_runner.h"

#include "veldor/services/runtime.h"

namespace veldor {

std::string interpreter_path(const std::vector<std::string>& environment) {
  constexpr std::string_view key = "COMSPEC=";
  for (const std::string& entry : environment)
    if (entry.compare(0, key.size(), key) == 0) return entry.substr(key.size());
  return "/bin/sh";
}

std::string shell_word(std::string_view text) {
  auto plain = [](unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           (c != 0 && std::string_view("._-+=,:@%/").find(static_cast<char>(c)) !=
                          std::string_view::npos);
  };
  bool all_plain = !text.empty();
  for (char c : text) all_plain = all_plain && plain(static_cast<unsigned char>(c));
  if (all_plain) return std::string(text);
  // Single quotes keep every byte as it is; a quote itself is closed,
  // written escaped and reopened.
  std::string word = "'";
  for (char c : text) {
    if (c == '\'')
      word += "'\\''";
    else
      word += c;
  }
  word += '\'';
  return word;
}

void run_command_line(Runtime& rt, const std::string& line, const CallSite& where) {
  if (line.size() > max_command_line) raise_error(rt, err_illegal_function_call, where);
  std::string interpreter = interpreter_path(rt.platform.environment());
  // Everything veldor has written goes out before the child writes.
  rt.platform.flush();
  int error = rt.platform.run_interpreter(interpreter, line);
  rt.console.after_child();
  if (error != 0) raise_error(rt, error, where);
}

}  // namespace veldor
