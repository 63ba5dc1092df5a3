// The cmd.exe quoting against the real thing: cmd.exe starts a stand-in
// program (print_arguments.exe, beside this test) on quoted words, and the
// program must get exactly those words, with nothing else run.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/win32_command_line.h"
#include "veldor/platform/cmd_quoting.h"

namespace veldor::cmd {
namespace {

using tools_testing::narrow;
using tools_testing::wide;

// Takes the test's own full path and keeps it up to and including the last backslash, so
// C:\out\tests.exe gives C:\out\print_arguments.exe.
std::string printer_path() {
  wchar_t self[MAX_PATH];
  DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring path(self, n);
  path.erase(path.find_last_of(L'\\') + 1);
  return narrow(path + L"print_arguments.exe");
}

// The call returns 0 when the variable is unset and the size needed when the buffer is too small,
// so both cases fall back to the fixed path.
std::string interpreter() {
  wchar_t value[MAX_PATH];
  DWORD n = GetEnvironmentVariableW(L"ComSpec", value, MAX_PATH);
  return n > 0 && n < MAX_PATH ? narrow(std::wstring(value, n)) : "C:\\windows\\system32\\cmd.exe";
}

// Runs `COMSPEC /C TEXT` and returns the arguments the printer reported.
std::vector<std::string> run(const std::string& text) {
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  HANDLE read_end, write_end;
  if (!CreatePipe(&read_end, &write_end, &inherit, 0)) return {"(no pipe)"};
  // Both pipe ends were created inheritable; the child needs only the write end.
  SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW start = {};
  start.cb = sizeof start;
  start.dwFlags = STARTF_USESTDHANDLES;
  start.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  start.hStdOutput = write_end;
  start.hStdError = write_end;
  std::wstring application = wide(interpreter());
  // Same shape of command line as run_interpreter in platform_win32.cpp, so the quoted words meet
  // the parsing they meet in veldor.
  std::wstring line = L"\"" + application + L"\" /C " + wide(text);
  PROCESS_INFORMATION child = {};
  BOOL started = tools_testing::start_process(application.c_str(), &line, TRUE, 0, nullptr, nullptr,
                                              &start, &child);
  // Must come before the read loop: while this process still holds a write end, ReadFile would not
  // see the pipe end and would block for good.
  CloseHandle(write_end);
  std::string output;
  char buffer[4096];
  DWORD got;
  // The pipe is drained before the wait below, since a child blocked on a full pipe would never
  // exit.
  while (started && ReadFile(read_end, buffer, sizeof buffer, &got, nullptr) && got > 0)
    output.append(buffer, got);
  CloseHandle(read_end);
  if (!started) return {"(cmd.exe did not start)"};
  WaitForSingleObject(child.hProcess, INFINITE);
  CloseHandle(child.hThread);
  CloseHandle(child.hProcess);

  std::vector<std::string> words;
  std::string hex;
  // The added newline closes a last line that lacks one; if it had one, the blank line this makes
  // is skipped.
  for (char c : output + "\n") {
    if (c == '\r') continue;
    if (c != '\n') {
      hex += c;
      continue;
    }
    if (hex.empty()) continue;
    std::string word;
    // Two hex digits make one byte: 412042 becomes "A B".
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
      word += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    if (hex.find_first_not_of("0123456789abcdef") != std::string::npos) word = "(text) " + hex;
    words.push_back(word);
    hex.clear();
  }
  return words;
}

TEST(CmdQuotingUnderCmd, EveryWordArrivesAsItStands) {
  const char* words[] = {
      "PLAIN",
      "A B",
      "A&ECHO INJECTED",
      "A|B",
      "A<B",
      "A>B",
      "A^B",
      "A%B",
      "%PATH%",
      "%%",
      "%CD%",
      "!PATH!",
      "A!B",
      "(1)",
      "A)&ECHO X&(",
      "SAY \"HI\"",
      "\"&ECHO X&\"",
      "A\\\"B",
      "DIR\\",
      "A B\\",
      "\\\\HOST\\S",
      "a&b^c%d!e (1).zip",
      "*",
      "%PATH",
      "A%B%C",
      "%%PATH%%",
      "A\\%B",
      "\"%PATH%\"",
      "!PATH! %CD%",
      "%CD%\\",
      "A?.ZIP",
      "\xcf\x84\xce\xb5.ZIP",
  };
  // The program's path is a word for cmd.exe too, and its folder may hold blanks or special
  // characters.
  std::string printer = cmd_word(printer_path());
  for (const char* w : words) {
    EXPECT_EQ(run(printer + " " + cmd_word(w)), std::vector<std::string>{w}) << w;
  }
}

// Only blanks separate words here. Quotes do not group, so "A B" in quotes arrives as two
// arguments, each keeping its quote character, and a double blank adds no empty argument.
TEST(CmdQuotingUnderCmd, EachWordOfATailArrivesAsOneArgument) {
  struct Case {
    const char* tail;
    std::vector<std::string> words;
  } cases[] = {
      {"*", {"*"}},
      {"A*.ZIP  B?.ZIP", {"A*.ZIP", "B?.ZIP"}},
      {"A&B %PATH% (1)", {"A&B", "%PATH%", "(1)"}},
      {"\"A B\" C>D", {"\"A", "B\"", "C>D"}},
      {"X|ECHO INJECTED", {"X|ECHO", "INJECTED"}},
  };
  std::string printer = cmd_word(printer_path());
  for (const Case& c : cases) EXPECT_EQ(run(printer + " " + cmd_words(c.tail)), c.words) << c.tail;
}

}  // namespace
}  // namespace veldor::cmd
