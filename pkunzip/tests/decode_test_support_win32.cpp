// Running a program from the tests on Windows: CreateProcessW with the
// words quoted as the C run-time splits them again, both outputs read
// through pipes (a thread each) until the program ends or its time is up.
//
// A name without a folder is looked for on PATH as NAME.exe. (wine would
// start a host program such as Info-ZIP zip too, but gives neither its
// output nor its exit status back: the tests that need one skip.)
#include <windows.h>

#include "pkunzip/tests/decode_test_support.h"
#include "tests/win32_command_line.h"

namespace pkunzip_test {

namespace {

using tools_testing::crt_word;
using tools_testing::wide;

// The program to start: a path as it stands (made absolute here, so that
// the working folder given to the child does not change what it names), a
// bare name from PATH; empty when there is none.
std::wstring find_program(const std::string& name) {
  if (name.find_first_of("/\\:") != std::string::npos)
    return fs::absolute(fs::path(wide(name))).wstring();
  wchar_t path[32768];
  DWORD n = GetEnvironmentVariableW(L"PATH", path, 32768);
  std::wstring folders = n > 0 && n < 32768 ? std::wstring(path, n) : L"";
  std::size_t start = 0;
  while (start <= folders.size()) {
    std::size_t end = folders.find(L';', start);
    if (end == std::wstring::npos) end = folders.size();
    fs::path folder = folders.substr(start, end - start);
    start = end + 1;
    if (folder.empty()) continue;
    fs::path candidate = folder / (wide(name) + L".exe");
    std::error_code ec;
    if (fs::is_regular_file(candidate, ec)) return candidate.wstring();
  }
  return {};
}

}  // namespace

bool program_found(const std::string& name) { return !find_program(name).empty(); }

RunResult run(const std::vector<std::string>& argv, const fs::path& cwd, int timeout_seconds) {
  RunResult r;
  std::wstring program = find_program(argv.at(0));
  if (program.empty()) return r;
  std::wstring line = crt_word(program);
  for (std::size_t i = 1; i < argv.size(); ++i) line += L" " + crt_word(wide(argv[i]));

  tools_testing::ChildOutput output;
  if (!output.ok()) return r;
  PROCESS_INFORMATION child = {};
  std::wstring folder = fs::absolute(cwd).wstring();
  BOOL started = tools_testing::start_process(program.c_str(), &line, TRUE, 0, nullptr,
                                              folder.c_str(), output.startup(), &child);
  output.read_into(&r.out, &r.err);
  if (!started) return r;
  if (WaitForSingleObject(child.hProcess, static_cast<DWORD>(timeout_seconds) * 1000) ==
      WAIT_TIMEOUT) {
    r.timed_out = true;
    TerminateProcess(child.hProcess, 137);
    WaitForSingleObject(child.hProcess, INFINITE);
  }
  output.finish();
  DWORD code = 0;
  if (GetExitCodeProcess(child.hProcess, &code)) r.exit_code = static_cast<int>(code);
  CloseHandle(child.hThread);
  CloseHandle(child.hProcess);
  return r;
}

}  // namespace pkunzip_test
