// pkunzip with a pseudo-terminal as its controlling terminal and standard
// streams, standing in for the user's: the tests see what the user would
// see and type what the user would type.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "pkunzip/tests/decode_test_support.h"

namespace pkunzip_test {

// pkunzip running with a pseudo-terminal as its standard input, output and
// error.
class OnTerminal {
 public:
  // With `input` named, standard input is that file instead (the terminal
  // stays the controlling one). In the background, pkunzip runs in a
  // process group of its own, as a shell's job started with '&': a job
  // stopped by the terminal (waiting to read it) is killed and ends with
  // status 99.
  OnTerminal(const std::vector<std::string>& args, const fs::path& cwd, const fs::path& input = {},
             bool background = false) {
    std::vector<std::string> argv = {pkunzip_binary()};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> c_args;
    for (std::string& a : argv) c_args.push_back(a.data());
    c_args.push_back(nullptr);
    pid_ = forkpty(&master_, nullptr, nullptr, nullptr);
    if (pid_ == 0) {
      const struct rlimit no_core = {0, 0};  // SIGQUIT would dump core
      setrlimit(RLIMIT_CORE, &no_core);
      if (chdir(cwd.c_str()) != 0) _exit(126);
      if (!input.empty()) {
        int fd = open(input.c_str(), O_RDONLY);
        if (fd < 0 || dup2(fd, 0) != 0) _exit(126);
      }
      if (background) {
        pid_t job = fork();
        if (job < 0) _exit(126);
        if (job == 0) {
          setpgid(0, 0);
          execv(c_args[0], c_args.data());
          _exit(127);
        }
        setpgid(job, job);
        int status = 0;
        while (waitpid(job, &status, WUNTRACED) == job) {
          if (WIFSTOPPED(status)) {
            kill(job, SIGKILL);
            waitpid(job, &status, 0);
            _exit(99);
          }
          if (WIFEXITED(status)) _exit(WEXITSTATUS(status));
          if (WIFSIGNALED(status)) _exit(128 + WTERMSIG(status));
        }
        _exit(126);
      }
      execv(c_args[0], c_args.data());
      _exit(127);
    }
  }
  ~OnTerminal() {
    if (pid_ > 0 && !reaped_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) close(master_);
  }
  bool started() const { return pid_ > 0; }

  // Reads until `text` has appeared (true) or the program closed the
  // terminal (false). Everything read is kept in output().
  bool wait_for(const std::string& text) {
    while (output_.find(text, searched_) == std::string::npos) {
      if (!read_some()) return false;
    }
    searched_ = output_.find(text, searched_) + text.size();
    return true;
  }
  // Reads until the program closes the terminal; returns its exit status,
  // or 128 + the signal that ended it.
  int finish() {
    while (read_some()) {
    }
    int status = 0;
    waitpid(pid_, &status, 0);
    reaped_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  void type(const std::string& keys) {
    ASSERT_EQ(write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }
  bool echo_on() const {
    struct termios t;
    return tcgetattr(master_, &t) == 0 && (t.c_lflag & ECHO) != 0;
  }
  pid_t pid() const { return pid_; }
  const std::string& output() const { return output_; }

 private:
  bool read_some() {
    struct pollfd p = {master_, POLLIN, 0};
    // Only a hung program takes this long: the tests' deadline.
    int n = poll(&p, 1, static_cast<int>(tools_testing::default_deadline_seconds() * 1000));
    if (n <= 0) return false;
    char buf[4096];
    ssize_t got = read(master_, buf, sizeof buf);
    if (got <= 0) return false;  // EIO: the program closed its side
    output_.append(buf, static_cast<std::size_t>(got));
    return true;
  }

  int master_ = -1;
  pid_t pid_ = -1;
  bool reaped_ = false;
  std::string output_;
  std::size_t searched_ = 0;
};

}  // namespace pkunzip_test
