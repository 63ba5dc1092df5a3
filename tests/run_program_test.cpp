// The tests' way of running a program: what it reports, and that no child
// outlives its deadline, nor does anything it started.
#include "tests/run_program.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "tests/files.h"
#include "tests/temp_folder.h"

namespace tools_testing {
namespace {

TEST(RunProgram, ExitStatusSignalAndBothOutputsApart) {
  ProgramResult r = run_shell("printf out; printf err >&2; exit 3");
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_EQ(r.signal, 0);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.out, "out");
  EXPECT_EQ(r.err, "err");

  r = run_shell("kill -TERM $$");
  EXPECT_EQ(r.signal, SIGTERM);
  EXPECT_EQ(r.exit_code, 128 + SIGTERM);
  EXPECT_FALSE(r.timed_out);
}

// More than a pipe holds on both outputs at once: neither waits for the
// other to be read.
TEST(RunProgram, MuchOutputOnBothAtOnce) {
  ProgramResult r = run_shell("head -c 1000000 /dev/zero & head -c 1000000 /dev/zero >&2; wait");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out.size(), 1000000u);
  EXPECT_EQ(r.err.size(), 1000000u);
}

TEST(RunProgram, FolderEnvironmentAndInput) {
  TempFolder folder("run_program_test");
  RunOptions options;
  options.cwd = folder.location();
  options.env_changes = {{"RUN_PROGRAM_TEST", "set"}};
  ProgramResult r = run_shell("printf '%s|%s|' \"$RUN_PROGRAM_TEST\" \"$PWD\"; cat", options);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "set|" + folder.path() + "|") << "standard input is empty";

  options.env = {"ONLY=this"};
  r = run_program({"/usr/bin/env"}, options);
  EXPECT_EQ(r.out, "ONLY=this\nRUN_PROGRAM_TEST=set\n");
}

TEST(RunProgram, AProgramNotFound) {
  EXPECT_FALSE(program_found("run-program-test-no-such-program"));
  EXPECT_TRUE(program_found("sh"));
  EXPECT_TRUE(program_found("/bin/sh"));
  ProgramResult r = run_program({"run-program-test-no-such-program"});
  EXPECT_EQ(r.exit_code, 127);
}

// Signals start at their default action, but those asked to be ignored.
TEST(RunProgram, IgnoredSignals) {
  RunOptions options;
  options.ignored_signals = {SIGINT};
  ProgramResult r = run_shell("kill -INT $$; echo still here", options);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "still here\n");
  EXPECT_EQ(run_shell("kill -INT $$; echo still here").signal, SIGINT);
}

// A child that never ends, and one it started that holds the outputs: the
// deadline (set here to a fraction of a second, since they wait forever
// whatever the machine's speed) kills both, and says so.
TEST(RunProgram, TheDeadlineEndsTheChildAndWhatItStarted) {
  TempFolder folder("run_program_test");
  RunOptions options;
  options.cwd = folder.location();
  options.deadline_seconds = 0.3;
  ProgramResult r = run_shell("sleep 100000 & echo $! > started; wait", options);
  EXPECT_TRUE(r.timed_out);
  EXPECT_EQ(r.signal, SIGKILL);
  const std::string started = read_file(folder / "started");
  if (!started.empty()) {
    // The kill reaches it, but it ends a moment later: wait for that end
    // (its pidfd turns readable, a zombie included), with a cap far above
    // any machine's delay that only a survivor reaches.
    const pid_t pid = static_cast<pid_t>(std::stol(started));
    const int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0) {
      EXPECT_EQ(errno, ESRCH) << "no pidfd for the child's child, and it is not gone either";
    } else {
      pollfd p = {fd, POLLIN, 0};
      EXPECT_EQ(poll(&p, 1, 60000), 1) << "the child's child " << pid << " outlived the deadline";
      close(fd);
    }
  }
}

TEST(RunProgram, TheDeadlineIsASetting) {
  const char* before = std::getenv("TOOLS_TEST_DEADLINE");
  const std::string saved = before ? before : "";
  setenv("TOOLS_TEST_DEADLINE", "7.5", 1);
  EXPECT_EQ(default_deadline_seconds(), 7.5);
  EXPECT_EQ(RunOptions().deadline_seconds, 7.5);
  setenv("TOOLS_TEST_DEADLINE", "soon", 1);
  EXPECT_EQ(default_deadline_seconds(), 120);
  unsetenv("TOOLS_TEST_DEADLINE");
  EXPECT_EQ(default_deadline_seconds(), 120);
  if (before) setenv("TOOLS_TEST_DEADLINE", saved.c_str(), 1);
}

// A child started and acted on while it runs: a signal sent to it ends it.
TEST(RunProgram, ARunningChildTakesASignal) {
  RunningProgram child({"/bin/sh", "-c", "exec sleep 100000"}, RunOptions{});
  ASSERT_TRUE(child.started());
  ASSERT_GT(child.pid(), 0);
  ASSERT_EQ(kill(static_cast<pid_t>(child.pid()), SIGTERM), 0);
  ProgramResult r = child.wait();
  EXPECT_EQ(r.signal, SIGTERM);
  EXPECT_FALSE(r.timed_out);

  // kill() ends it at once, and what it started with it.
  RunningProgram killed({"/bin/sh", "-c", "sleep 100000 & wait"}, RunOptions{});
  ASSERT_TRUE(killed.started());
  killed.kill();
  r = killed.wait();
  EXPECT_EQ(r.signal, SIGKILL);
  EXPECT_FALSE(r.timed_out);
}

}  // namespace
}  // namespace tools_testing
