#include <fcntl.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "ziplib/io/terminal.h"

namespace ziplib {

namespace {

// The terminal's settings before the echo was turned off, for a signal
// handler to put back: `restore_pending` is set only while they are off.
struct termios saved_settings;
volatile sig_atomic_t restore_pending = 0;

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
struct sigaction previous_actions[sizeof kSignals / sizeof kSignals[0]];

extern "C" void restore_terminal_and_resignal(int sig) {
  if (restore_pending) ::tcsetattr(STDIN_FILENO, TCSANOW, &saved_settings);
  restore_pending = 0;
  // The program's own handling of the signal (or the default, ending it)
  // follows as soon as this handler returns.
  for (std::size_t i = 0; i < sizeof kSignals / sizeof kSignals[0]; ++i)
    if (kSignals[i] == sig) ::sigaction(sig, &previous_actions[i], nullptr);
  ::raise(sig);
}

}  // namespace

bool standard_input_is_terminal() { return ::isatty(STDIN_FILENO) == 1; }

bool standard_error_is_terminal() { return ::isatty(STDERR_FILENO) == 1; }

std::optional<std::string> read_secret_line(const std::string& prompt) {
  if (::tcgetattr(STDIN_FILENO, &saved_settings) != 0) return std::nullopt;
  for (std::size_t i = 0; i < sizeof kSignals / sizeof kSignals[0]; ++i) {
    struct sigaction action {};
    action.sa_handler = restore_terminal_and_resignal;
    sigemptyset(&action.sa_mask);
    ::sigaction(kSignals[i], nullptr, &previous_actions[i]);
    // A signal the program ignores stays ignored.
    if (previous_actions[i].sa_handler != SIG_IGN) ::sigaction(kSignals[i], &action, nullptr);
  }
  struct termios quiet = saved_settings;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ECHONL);
  quiet.c_lflag |= ICANON;
  restore_pending = 1;
  bool ok = ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
  std::string line;
  bool ended = false;
  if (ok) {
    std::fputs(prompt.c_str(), stderr);
    std::fflush(stderr);
    // Byte by byte: nothing after the line end may be taken from the input.
    constexpr std::size_t kLongest = 4096;
    for (;;) {
      char c;
      ssize_t n = ::read(STDIN_FILENO, &c, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        ended = line.empty();
        break;
      }
      if (c == '\n') break;
      if (line.size() < kLongest) line += c;
    }
    std::fputc('\n', stderr);  // the line end the user typed was not echoed
  }
  ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_settings);
  restore_pending = 0;
  for (std::size_t i = 0; i < sizeof kSignals / sizeof kSignals[0]; ++i)
    ::sigaction(kSignals[i], &previous_actions[i], nullptr);
  if (!ok || ended) return std::nullopt;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

namespace {

// The controlling terminal, when this process may read it: -1 when not.
int open_user_terminal() {
  int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return -1;
  if (::tcgetpgrp(fd) != ::getpgrp()) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

bool user_terminal_available() {
  int fd = open_user_terminal();
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

std::optional<std::string> ask_user_terminal(const std::string& prompt) {
  int fd = open_user_terminal();
  if (fd < 0) return std::nullopt;
  std::fflush(stderr);  // what was said before comes first
  for (std::size_t done = 0; done < prompt.size();) {
    ssize_t n = ::write(fd, prompt.data() + done, prompt.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  std::string line;
  bool ended = false;
  constexpr std::size_t kLongest = 4096;
  for (;;) {
    char c;
    ssize_t n = ::read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ended = true;
      break;
    }
    if (c == '\n') break;
    if (line.size() < kLongest) line += c;
  }
  ::close(fd);
  if (ended && line.empty()) return std::nullopt;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

}  // namespace ziplib
