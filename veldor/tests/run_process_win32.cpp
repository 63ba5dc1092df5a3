// run_process on Windows: CreateProcessW in a job object, so that a deadline
// ends the program and everything it started; the output is read through
// pipes by one thread each.
#include <windows.h>

#include <string>
#include <thread>
#include <vector>

#include "tests/win32_command_line.h"
#include "veldor/tests/process_support.h"

namespace veldor::testing {

namespace {

using tools_testing::crt_word;
using tools_testing::utf16;

void read_all(HANDLE from, std::string* into) {
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(from, buffer, sizeof buffer, &got, nullptr) && got > 0) into->append(buffer, got);
}

}  // namespace

ProcessResult run_process(const std::vector<std::string>& argv, const ProcessOptions& options) {
  ProcessResult r;
  std::wstring line;
  for (const std::string& a : argv) line += (line.empty() ? L"" : L" ") + crt_word(utf16(a));
  std::wstring environment;
  for (const std::string& e : options.env) environment += utf16(e) + L'\0';
  environment += L'\0';

  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  HANDLE out_read, out_write, err_read, err_write;
  if (!CreatePipe(&out_read, &out_write, &inherit, 0)) return r;
  if (!CreatePipe(&err_read, &err_write, &inherit, 0)) return r;
  SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(err_read, HANDLE_FLAG_INHERIT, 0);
  HANDLE null = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                            OPEN_EXISTING, 0, nullptr);

  STARTUPINFOW start = {};
  start.cb = sizeof start;
  start.dwFlags = STARTF_USESTDHANDLES;
  start.hStdInput = null;
  start.hStdOutput = out_write;
  start.hStdError = err_write;
  PROCESS_INFORMATION child = {};
  HANDLE job = CreateJobObjectW(nullptr, nullptr);
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
  std::wstring cwd = utf16(options.cwd);
  BOOL started = CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE,
                                CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT, environment.data(),
                                cwd.empty() ? nullptr : cwd.c_str(), &start, &child);
  CloseHandle(out_write);
  CloseHandle(err_write);
  CloseHandle(null);
  std::thread out_reader(read_all, out_read, &r.out), err_reader(read_all, err_read, &r.err);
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
  out_reader.join();
  err_reader.join();
  CloseHandle(out_read);
  CloseHandle(err_read);
  return r;
}

}  // namespace veldor::testing
