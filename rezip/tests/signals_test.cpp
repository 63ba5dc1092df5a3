// rezip ended by a signal while it rewrites an archive, and held back by a
// file size limit: the archive stays as it was, byte for byte, and no
// temporary file is left; a signal still ends the process as that signal,
// one ignored from the start stays ignored, and a file size limit is a
// failure with its reason, not a silent death.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/syscall.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "rezip/tests/rezip_test_support.h"
#include "tests/run_program.h"

namespace rezip_test {
namespace {

// A terminal whose output is stopped, as by Ctrl-S. On it rezip shows its
// progress line as soon as its temporary file exists (with
// REZIP_PROGRESS_DELAY_MS=0), and the writing waits; rezip itself waits
// for that report to end before it renames the new archive over the old
// one. So while the output is stopped, the temporary file is there, and a
// signal finds it whatever the machine's speed.
class StoppedTerminal {
 public:
  StoppedTerminal() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
    const char* name = ptsname(master_);
    if (name) terminal_ = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (terminal_ >= 0 && tcflow(terminal_, TCOOFF) != 0) {
      close(terminal_);
      terminal_ = -1;
    }
  }
  ~StoppedTerminal() {
    if (terminal_ >= 0) close(terminal_);
    if (master_ >= 0) close(master_);
  }
  StoppedTerminal(const StoppedTerminal&) = delete;
  StoppedTerminal& operator=(const StoppedTerminal&) = delete;
  bool ok() const { return terminal_ >= 0; }
  int terminal() const { return terminal_; }

  // Lets the output go on, and reads it until the last program writing
  // there has closed it.
  void resume() {
    tcflow(terminal_, TCOON);
    close(terminal_);
    terminal_ = -1;
    char buf[4096];
    while (read(master_, buf, sizeof buf) > 0) {
    }
  }

 private:
  int master_ = -1;
  int terminal_ = -1;
};

const int kEndingSignals[] = {SIGINT,  SIGTERM,   SIGHUP,  SIGQUIT, SIGPIPE, SIGUSR1, SIGUSR2,
                              SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGXFSZ, SIGRTMIN};

// Starts rezip on a.zip in `folder` with standard error on `terminal`,
// every signal at its default action but `ignored` (0: none), which it
// inherits ignored, as under nohup.
std::unique_ptr<tools_testing::RunningProgram> start_rezip(const std::string& folder, int terminal,
                                                           int ignored, int null) {
  tools_testing::RunOptions options;
  options.cwd = folder;
  if (ignored) options.ignored_signals = {ignored};
  options.output_fd = null;
  options.error_fd = terminal;
  options.env_changes = {{"REZIP_PROGRESS_DELAY_MS", "0"}};
  return std::make_unique<tools_testing::RunningProgram>(
      std::vector<std::string>{program("rezip"), "a.zip"}, options);
}

bool is_temporary(const std::string& name) {
  return name.size() > 4 && name[0] == '.' && name.compare(name.size() - 4, 4, ".tmp") == 0;
}

// Waits for a temporary file to be made in the folder that `watch` (an
// inotify descriptor) watches, or for the process `pid` to end first:
// true for the file.
bool wait_for_temporary(int watch, pid_t pid) {
  int ended = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (ended < 0) return false;
  bool seen = false;
  alignas(inotify_event) char buf[4096];
  while (!seen) {
    pollfd fds[2] = {{watch, POLLIN, 0}, {ended, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents) break;
    ssize_t n = read(watch, buf, sizeof buf);
    for (ssize_t at = 0; at < n;) {
      auto* e = reinterpret_cast<inotify_event*>(buf + at);
      if (e->len && is_temporary(e->name)) seen = true;
      at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
    }
  }
  close(ended);
  return seen;
}

class RezipSignals : public ::testing::Test {
 protected:
  void SetUp() override {
    if (program("rezip").empty()) GTEST_SKIP() << "rezip was not built";
    terminal_.emplace();
    if (!terminal_->ok()) GTEST_SKIP() << "no pseudo-terminal here";
    int self = static_cast<int>(syscall(SYS_pidfd_open, getpid(), 0));
    if (self < 0) GTEST_SKIP() << "no pidfd_open on this kernel";
    close(self);
    write_file(t_ / "text.txt", prose(300000, 8));
    ASSERT_EQ(run(t_.path(), "zip -q -0 orig.zip text.txt && mkdir scene").status, 0);
    original_ = read_file(t_ / "orig.zip");
  }

  // rezip on a fresh copy of the archive in scene/, stopped with its
  // temporary file made (false when it got no further).
  bool start(int ignored) {
    scene_ = t_ / "scene";
    write_file(scene_ + "/a.zip", original_);
    int watch = inotify_init1(IN_CLOEXEC);
    if (watch < 0 || inotify_add_watch(watch, scene_.c_str(), IN_CREATE) < 0) return false;
    rezip_ = start_rezip(scene_, terminal_->terminal(), ignored, null_);
    pid_ = static_cast<pid_t>(rezip_->pid());
    bool seen = pid_ > 0 && wait_for_temporary(watch, pid_);
    close(watch);
    return seen;
  }

  tools_testing::ProgramResult wait_for_end() { return rezip_->wait(); }

  void TearDown() override {
    rezip_.reset();
    if (null_ >= 0) close(null_);
  }

  TempFolder t_;
  std::optional<StoppedTerminal> terminal_;
  std::string original_, scene_;
  int null_ = open("/dev/null", O_WRONLY | O_CLOEXEC);
  std::unique_ptr<tools_testing::RunningProgram> rezip_;
  pid_t pid_ = -1;
};

TEST_F(RezipSignals, EverySignalThatEndsItLeavesTheArchiveAndNoTemporaryFile) {
#ifdef TOOLS_TSAN
  GTEST_SKIP() << "ThreadSanitizer holds a signal back until the thread it reached next enters "
                  "the run-time; one that reached a thread blocked in a write to the stopped "
                  "terminal (restarted, SA_RESTART) is never handled, and rezip never ends";
#endif
  for (int sig : kEndingSignals) {
    SCOPED_TRACE(strsignal(sig));
    ASSERT_TRUE(start(0)) << "rezip ended before it made its temporary file";
    ASSERT_EQ(kill(pid_, sig), 0);
    tools_testing::ProgramResult ended = wait_for_end();
    ASSERT_FALSE(ended.timed_out);
    ASSERT_NE(ended.signal, 0) << "exit status " << ended.exit_code;
    EXPECT_EQ(ended.signal, sig) << "rezip must still end by the signal";
    EXPECT_TRUE(read_file(scene_ + "/a.zip") == original_) << "the archive must be the old one";
    EXPECT_EQ(list_folder(scene_), std::vector<std::string>{"a.zip"});
    run(t_.path(), "rm -f scene/.a.zip.*");  // the next signal's own scene
  }
}

// nohup's SIGHUP (and a SIGPIPE a caller ignores) stays ignored: sent while
// the temporary file exists, it changes nothing, and rezip goes on to
// replace the archive once its terminal takes output again.
TEST_F(RezipSignals, ASignalIgnoredFromTheStartStaysIgnored) {
  for (int sig : {SIGHUP, SIGPIPE}) {
    SCOPED_TRACE(strsignal(sig));
    ASSERT_TRUE(start(sig)) << "rezip ended before it made its temporary file";
    ASSERT_EQ(kill(pid_, sig), 0);
    terminal_->resume();
    tools_testing::ProgramResult ended = wait_for_end();
    ASSERT_FALSE(ended.timed_out);
    ASSERT_EQ(ended.signal, 0) << "ended by " << strsignal(ended.signal);
    EXPECT_EQ(ended.exit_code, 0);
    EXPECT_LT(read_file(scene_ + "/a.zip").size(), original_.size());
    EXPECT_EQ(peers_check(scene_ + "/a.zip"), "");
    EXPECT_EQ(list_folder(scene_), std::vector<std::string>{"a.zip"});
    terminal_.emplace();  // stopped again for the next one
    ASSERT_TRUE(terminal_->ok());
  }
}

// A file size limit smaller than the new archive (ulimit -f counts 512-byte
// blocks in sh, 1024-byte ones in bash: either way well below it): rezip
// reports the failed write with the reason and a non-zero status, as
// pkunzip does, instead of dying of SIGXFSZ, and leaves the archive and no
// temporary file.
TEST(RezipFileSizeLimit, AWriteOverTheLimitFailsWithItsReason) {
  if (program("rezip").empty()) GTEST_SKIP() << "rezip was not built";
  TempFolder t;
  write_file(t / "noise.bin", noise(900000, 21));
  write_file(t / "text.txt", prose(300000, 22));
  ASSERT_EQ(run(t.path(), "zip -q -0 a.zip noise.bin text.txt && cp a.zip orig.zip").status, 0);
  RunResult r = run(t.path(), "sh -c " + shell_quoted("ulimit -f 256; exec " +
                                                      shell_quoted(program("rezip")) + " a.zip"));
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("rezip: a.zip: cannot write "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(": File too large (over the file size limit, ulimit -f"), std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("; left as it is"), std::string::npos) << r.err;
  EXPECT_TRUE(read_file(t / "a.zip") == read_file(t / "orig.zip"));
  for (const std::string& n : list_folder(t.path()))
    EXPECT_FALSE(is_temporary(n)) << n << " was left";
}

}  // namespace
}  // namespace rezip_test
