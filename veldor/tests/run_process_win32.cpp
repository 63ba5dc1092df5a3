// run_process on Windows: CreateProcessW in a job object, so that a deadline
// ends the program and everything it started; the output is read through
// pipes by one thread each.
#include <windows.h>

#include <string>
#include <vector>

#include "tests/win32_command_line.h"
#include "veldor/tests/process_support.h"

namespace veldor::testing {

namespace {

using tools_testing::crt_word;
using tools_testing::wide;

}  // namespace

ProcessResult run_process(const std::vector<std::string>& argv, const ProcessOptions& options) {
  ProcessResult r;
  std::wstring line;
  for (const std::string& a : argv) line += (line.empty() ? L"" : L" ") + crt_word(wide(a));
  std::wstring environment;
  for (const std::string& e : options.env) environment += wide(e) + L'\0';
  environment += L'\0';

  tools_testing::ChildOutput output;
  if (!output.ok()) return r;
  PROCESS_INFORMATION child = {};
  HANDLE job = CreateJobObjectW(nullptr, nullptr);
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
  std::wstring cwd = wide(options.cwd);
  BOOL started = tools_testing::start_process(
      nullptr, &line, TRUE, CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT, environment.data(),
      cwd.empty() ? nullptr : cwd.c_str(), output.startup(), &child);
  output.read_into(&r.out, &r.err);
  if (started) {
    AssignProcessToJobObject(job, child.hProcess);
    ResumeThread(child.hThread);
    DWORD wait =
        WaitForSingleObject(child.hProcess, static_cast<DWORD>(options.timeout_seconds * 1000));
    r.timed_out = wait == WAIT_TIMEOUT;
    DWORD code = 0;
    if (!r.timed_out && GetExitCodeProcess(child.hProcess, &code))
      r.exit_code = static_cast<int>(code);
    CloseHandle(child.hThread);
    CloseHandle(child.hProcess);
  }
  // Anything the program left behind ends with the job; then the pipes end.
  TerminateJobObject(job, 1);
  CloseHandle(job);
  output.finish();
  return r;
}

}  // namespace veldor::testing
