// Running programs and shell commands for the listing tests, on POSIX.
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "pkunzip/tests/list_test_support.h"

namespace list_test {

ProcessResult run(const std::vector<std::string>& argv, const fs::path& cwd,
                  const std::map<std::string, std::string>& env, int timeout_seconds) {
  ProcessResult result;
  // Output goes to files instead of pipes, so a talkative child cannot block on a full pipe while
  // the parent only polls.
  Folder io;
  const fs::path out = io / "out", err = io / "err";
  pid_t pid = fork();
  if (pid == 0) {
    // _exit leaves without running the exit handlers and buffer flushes inherited from the test
    // process. 126 means the folder could not be entered, 127 below that the program could not be
    // started.
    if (chdir(cwd.c_str()) != 0) _exit(126);
    int in = open("/dev/null", O_RDONLY);
    int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(in, 0);
    dup2(o, 1);
    dup2(e, 2);
    // Set before execvp, so a PATH given in env also decides where argv[0] is found.
    for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_seconds);
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      // Collects the killed child and fills status, which gives 128 + 9 = 137 below.
      waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  result.out = read_file(out);
  result.err = read_file(err);
  return result;
}

int shell(const std::string& command, const fs::path& cwd) {
  // The braces make the redirection cover every command in the line, and && skips them if cd
  // fails.
  std::string line = "cd '" + cwd.string() + "' && { " + command + " ; } >/dev/null 2>&1";
  int status = std::system(line.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool have(const std::string& program) {
  return shell("command -v " + program, fs::temp_directory_path()) == 0;
}

}  // namespace list_test
