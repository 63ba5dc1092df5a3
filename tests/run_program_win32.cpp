// run_program on Windows: CreateProcessW in a job object, so that the
// deadline ends the program and everything it started; the words quoted as
// the C run-time splits them again; both outputs read through pipes by one
// thread each.
//
// A name without a folder is looked for on PATH as NAME.exe. (wine would
// start a host program such as Info-ZIP zip too, but gives neither its
// output nor its exit status back: the tests that need one skip.)
#include <windows.h>

#include <chrono>

#include "tests/run_program.h"
#include "tests/win32_command_line.h"

namespace tools_testing {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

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

// The child's environment block; empty for this process's own.
std::wstring environment_block(const RunOptions& options) {
  if (options.env.empty() && options.env_changes.empty()) return {};
  std::vector<std::string> env = options.env;
  if (env.empty()) {
    if (wchar_t* own = GetEnvironmentStringsW()) {
      for (const wchar_t* e = own; *e != L'\0'; e += wcslen(e) + 1) env.push_back(narrow(e));
      FreeEnvironmentStringsW(own);
    }
  }
  for (const auto& [name, value] : options.env_changes) {
    std::erase_if(env, [&](const std::string& entry) {
      return entry.size() > name.size() &&
             _strnicmp(entry.c_str(), name.c_str(), name.size()) == 0 && entry[name.size()] == '=';
    });
    env.push_back(name + "=" + value);
  }
  std::wstring block;
  for (const std::string& e : env) block += wide(e) + L'\0';
  return block + L'\0';
}

}  // namespace

struct RunningProgram::State {
  ChildOutput output;
  PROCESS_INFORMATION child = {};
  HANDLE job = nullptr;
  Clock::time_point deadline;
  bool started = false;
  bool waited = false;
  ProgramResult result;  // its outputs are read into from the start
};

RunningProgram::RunningProgram(const std::vector<std::string>& argv, const RunOptions& options)
    : state_(std::make_unique<State>()) {
  State& s = *state_;
  s.deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                  std::chrono::duration<double>(options.deadline_seconds));
  if (argv.empty() || !s.output.ok()) return;
  std::wstring program = find_program(argv[0]);
  if (program.empty()) return;
  std::wstring line;
  for (const std::string& a : argv) line += (line.empty() ? L"" : L" ") + crt_word(wide(a));
  std::wstring environment = environment_block(options);
  std::wstring folder = options.cwd.empty() ? L"" : fs::absolute(options.cwd).wstring();

  s.job = CreateJobObjectW(nullptr, nullptr);
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  SetInformationJobObject(s.job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
  s.started =
      start_process(program.c_str(), &line, TRUE, CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT,
                    environment.empty() ? nullptr : environment.data(),
                    folder.empty() ? nullptr : folder.c_str(), s.output.startup(), &s.child) != 0;
  s.output.read_into(&s.result.out, &s.result.err);
  if (!s.started) return;
  AssignProcessToJobObject(s.job, s.child.hProcess);
  ResumeThread(s.child.hThread);
}

RunningProgram::~RunningProgram() {
  State& s = *state_;
  if (s.started && !s.waited) {
    kill();
    wait();
  }
  if (s.job != nullptr) CloseHandle(s.job);
}

bool RunningProgram::started() const { return state_->started; }

long RunningProgram::pid() const {
  return state_->started ? static_cast<long>(state_->child.dwProcessId) : -1;
}

void RunningProgram::kill() {
  if (state_->started && !state_->waited) TerminateJobObject(state_->job, 137);
}

ProgramResult RunningProgram::wait() {
  State& s = *state_;
  if (s.waited) return {};
  s.waited = true;
  if (s.started) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(s.deadline - Clock::now());
    DWORD wait_ms = left.count() > 0 ? static_cast<DWORD>(left.count()) : 0;
    if (WaitForSingleObject(s.child.hProcess, wait_ms) == WAIT_TIMEOUT) {
      s.result.timed_out = true;
      TerminateJobObject(s.job, 137);
      WaitForSingleObject(s.child.hProcess, INFINITE);
    }
    DWORD code = 0;
    if (GetExitCodeProcess(s.child.hProcess, &code)) s.result.exit_code = static_cast<int>(code);
    CloseHandle(s.child.hThread);
    CloseHandle(s.child.hProcess);
  }
  // Anything the program left behind ends with the job; then the pipes end.
  if (s.job != nullptr) TerminateJobObject(s.job, 137);
  s.output.finish();
  return std::move(s.result);
}

ProgramResult run_program(const std::vector<std::string>& argv, const RunOptions& options) {
  RunningProgram child(argv, options);
  return child.wait();
}

bool program_found(const std::string& name) { return !find_program(name).empty(); }

}  // namespace tools_testing
