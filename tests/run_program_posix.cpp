// run_program on POSIX: fork and exec, both outputs read through poll until
// they end, the end of the child seen through a pidfd, so that the deadline
// holds for every step.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>

#include "tests/run_program.h"

extern char** environ;

namespace tools_testing {

namespace {

using Clock = std::chrono::steady_clock;

// A name without '/' from PATH, as execvp finds it; "" when nothing is
// found there.
std::string find_program(const std::string& name) {
  if (name.find('/') != std::string::npos) return name;
  const char* path = std::getenv("PATH");
  std::string folders = path ? path : "";
  std::size_t start = 0;
  while (start <= folders.size()) {
    std::size_t end = folders.find(':', start);
    if (end == std::string::npos) end = folders.size();
    std::string folder = folders.substr(start, end - start);
    start = end + 1;
    std::string candidate = (folder.empty() ? "." : folder) + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

std::vector<std::string> child_environment(const RunOptions& options) {
  std::vector<std::string> env = options.env;
  if (env.empty())
    for (char** e = environ; *e != nullptr; ++e) env.push_back(*e);
  for (const auto& change : options.env_changes) {
    const std::string& name = change.first;
    const std::string& value = change.second;
    std::erase_if(env, [&](const std::string& entry) {
      return entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 &&
             entry[name.size()] == '=';
    });
    env.push_back(name + "=" + value);
  }
  return env;
}

void close_fd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

}  // namespace

struct RunningProgram::State {
  pid_t pid = -1;
  int out = -1, err = -1;  // the read ends of the pipes this process reads
  Clock::time_point deadline;
  bool waited = false;
};

RunningProgram::RunningProgram(const std::vector<std::string>& argv, const RunOptions& options)
    : state_(std::make_unique<State>()) {
  State& s = *state_;
  s.deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                  std::chrono::duration<double>(options.deadline_seconds));
  if (argv.empty()) return;
  // Everything the child needs is made before the fork.
  // A program not found is still started: exec fails, and the child ends
  // with 127, as under a shell.
  std::string program = find_program(argv[0]);
  if (program.empty()) program = argv[0];
  const std::vector<std::string> env_text = child_environment(options);
  std::vector<char*> args, env;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const std::string& e : env_text) env.push_back(const_cast<char*>(e.c_str()));
  env.push_back(nullptr);
  const std::string cwd = options.cwd.string();

  int out_pipe[2] = {-1, -1}, err_pipe[2] = {-1, -1};
  if ((options.output_fd < 0 && pipe2(out_pipe, O_CLOEXEC) != 0) ||
      (options.error_fd < 0 && pipe2(err_pipe, O_CLOEXEC) != 0)) {
    for (int fd : {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]})
      if (fd >= 0) close(fd);
    return;
  }
  const int child_out = options.output_fd >= 0 ? options.output_fd : out_pipe[1];
  const int child_err = options.error_fd >= 0 ? options.error_fd : err_pipe[1];

  s.pid = fork();
  if (s.pid == 0) {
    setpgid(0, 0);
    int null = open("/dev/null", O_RDONLY);
    if (null < 0 || dup2(null, 0) < 0 || dup2(child_out, 1) < 0 || dup2(child_err, 2) < 0)
      _exit(125);
    for (int sig = 1; sig < NSIG; ++sig)
      if (sig != SIGKILL && sig != SIGSTOP) signal(sig, SIG_DFL);
    for (int sig : options.ignored_signals) signal(sig, SIG_IGN);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    // A child that a signal ends leaves no core file in the test's folder.
    struct rlimit no_core = {0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
    execve(program.c_str(), args.data(), env.data());
    _exit(127);
  }
  close_fd(out_pipe[1]);
  close_fd(err_pipe[1]);
  s.out = out_pipe[0];
  s.err = err_pipe[0];
  if (s.pid < 0) {
    close_fd(s.out);
    close_fd(s.err);
    return;
  }
  // The group exists from the parent's side too before anyone signals it.
  setpgid(s.pid, s.pid);
}

RunningProgram::~RunningProgram() {
  if (state_->pid > 0 && !state_->waited) {
    kill();
    wait();
  }
}

bool RunningProgram::started() const { return state_->pid > 0; }

long RunningProgram::pid() const { return state_->pid > 0 ? state_->pid : -1; }

void RunningProgram::kill() {
  if (state_->pid <= 0 || state_->waited) return;
  ::kill(-state_->pid, SIGKILL);
  ::kill(state_->pid, SIGKILL);
}

ProgramResult RunningProgram::wait() {
  State& s = *state_;
  ProgramResult r;
  if (s.pid <= 0 || s.waited) return r;
  s.waited = true;
  auto left_ms = [&] {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(s.deadline - Clock::now());
    return left.count() > 0 ? static_cast<int>(std::min<long long>(left.count(), 1 << 30)) : 0;
  };
  auto time_up = [&] {
    r.timed_out = true;
    ::kill(-s.pid, SIGKILL);
    ::kill(s.pid, SIGKILL);
  };

  // Both outputs until they end (the child, and whatever it started that
  // still holds them, closed them) or the time is up.
  pollfd fds[2] = {{s.out, POLLIN, 0}, {s.err, POLLIN, 0}};
  std::string* sinks[2] = {&r.out, &r.err};
  char buffer[65536];
  while ((fds[0].fd >= 0 || fds[1].fd >= 0) && !r.timed_out) {
    int wait_ms = left_ms();
    if (wait_ms == 0) {
      time_up();
      break;
    }
    int n = poll(fds, 2, wait_ms);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
      if (got > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        close(fds[i].fd);
        fds[i].fd = -1;
      }
    }
  }
  close_fd(s.out);
  close_fd(s.err);

  // Then its end, within the same deadline: a child that closed its
  // outputs may still run.
  if (!r.timed_out) {
    int ended = static_cast<int>(syscall(SYS_pidfd_open, s.pid, 0));
    if (ended >= 0) {
      pollfd end = {ended, POLLIN, 0};
      int n;
      while ((n = poll(&end, 1, left_ms())) < 0 && errno == EINTR) {
      }
      if (n == 0) time_up();
      close(ended);
    }
  }
  // Not reaped yet, so the group's number is still its own: anything the
  // program left behind in its group goes now.
  siginfo_t info;
  while (waitid(P_PID, static_cast<id_t>(s.pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
  }
  ::kill(-s.pid, SIGKILL);
  int status = 0;
  while (waitpid(s.pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) r.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) {
    r.signal = WTERMSIG(status);
    r.exit_code = 128 + r.signal;
  }
  return r;
}

ProgramResult run_program(const std::vector<std::string>& argv, const RunOptions& options) {
  RunningProgram child(argv, options);
  return child.wait();
}

ProgramResult run_shell(const std::string& command, const RunOptions& options) {
  return run_program({"/bin/sh", "-c", command}, options);
}

bool program_found(const std::string& name) {
  const std::string found = find_program(name);
  return !found.empty() && access(found.c_str(), X_OK) == 0;
}

}  // namespace tools_testing
