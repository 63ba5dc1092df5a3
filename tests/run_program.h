// Running a program from a test and collecting what it wrote: never through
// a shell unless asked (run_shell), standard input from the null device,
// standard output and error read back through pipes, and a deadline on
// every child. The deadline is a setting, not a guess at the machine's
// speed: generous by default (120 s; TOOLS_TEST_DEADLINE=SECONDS in the
// environment changes it for every run, RunOptions::deadline_seconds for
// one), and a child that reaches it is killed with everything it started
// and reported as timed_out. Each child runs in a process group of its own
// (a job object on Windows), which goes with it when it ends.
// One file per system: run_program_posix.cpp, run_program_win32.cpp.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace tools_testing {

// TOOLS_TEST_DEADLINE when it holds a positive number of seconds, else 120.
inline double default_deadline_seconds() {
  const char* chosen = std::getenv("TOOLS_TEST_DEADLINE");
  if (chosen != nullptr && *chosen != '\0') {
    char* end = nullptr;
    double seconds = std::strtod(chosen, &end);
    if (*end == '\0' && seconds > 0) return seconds;
  }
  return 120;
}

struct ProgramResult {
  // The exit status; 128 + N when signal N ended it (a killed Windows
  // program's is 137); -1 when it could not be started.
  int exit_code = -1;
  int signal = 0;          // the signal that ended it (POSIX), else 0
  bool timed_out = false;  // the deadline ended it
  std::string out;         // standard output
  std::string err;         // standard error
};

struct RunOptions {
  std::filesystem::path cwd;  // the child's working folder; empty: this process's
  // The child's whole environment, NAME=value each; empty: this process's.
  std::vector<std::string> env;
  // Variables set (NAME -> value) on top of that.
  std::map<std::string, std::string> env_changes;
  double deadline_seconds = default_deadline_seconds();
#ifndef _WIN32
  // Every signal starts at its default action, unblocked, except these,
  // which the child inherits ignored (as under nohup).
  std::vector<int> ignored_signals;
  // A descriptor the child gets as its standard output (or error) in place
  // of the pipe this process reads; the caller keeps and closes it.
  int output_fd = -1;
  int error_fd = -1;
#endif
};

// A child started and not yet waited for, for a test that must act while it
// runs (send it a signal, wait for a file it makes). Its outputs are read
// by wait(), so a child that writes much should have them on descriptors
// of their own. The destructor kills a child not waited for.
class RunningProgram {
 public:
  // argv[0] is a path, or a name searched on PATH (NAME.exe on Windows).
  RunningProgram(const std::vector<std::string>& argv, const RunOptions& options);
  ~RunningProgram();
  RunningProgram(const RunningProgram&) = delete;
  RunningProgram& operator=(const RunningProgram&) = delete;

  bool started() const;
  long pid() const;  // its process id; -1 when it did not start
  // Ends it and everything it started at once: SIGKILL to its process
  // group, or on Windows the job ended (each process as by
  // TerminateProcess, exit code 137). wait() then reports it.
  void kill();
  // Reads both outputs until they end and waits for the child, all within
  // the deadline counted from the start. Once only.
  ProgramResult wait();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

ProgramResult run_program(const std::vector<std::string>& argv, const RunOptions& options = {});

#ifndef _WIN32
// /bin/sh -c COMMAND, under the same rules.
ProgramResult run_shell(const std::string& command, const RunOptions& options = {});
#endif

// Whether `name` would start: a path to a program, or a program on PATH
// (NAME.exe on Windows, where the Linux peers such as Info-ZIP zip are not).
bool program_found(const std::string& name);

// Skips the test when a program it needs is not there.
#define TOOLS_REQUIRE_PROGRAM(program)          \
  if (!::tools_testing::program_found(program)) \
  GTEST_SKIP() << (program) << " is not installed here"

}  // namespace tools_testing
