/*
 * Checks the shell runner against a FakePlatform, which records each run in `runs` and lets a test
 * choose the outcome through on_run and end_of. Calls that may end the run go through
 * exit_code_of: these tests expect -1 when the call comes back and the error number when it was
 * raised.
 */
#include "veldor/services/shell_runner.h"

#include <gtest/gtest.h>

#include "veldor/services/runtime.h"
#include "veldor/tests/test_support.h"

namespace veldor {
namespace {

using testing::exit_code_of;
using testing::FakePlatform;

TEST(ShellRunner, InterpreterFromTheFirstExactComspecEntry) {
  struct Case {
    std::vector<std::string> env;
    const char* path;
  } cases[] = {
      {{}, "/bin/sh"},
      {{"PATH=/bin", "COMSPEC=/usr/bin/dash"}, "/usr/bin/dash"},
      {{"COMSPEC=/first", "COMSPEC=/second"}, "/first"},
      {{"comspec=/lower", "XCOMSPEC=/x", " COMSPEC=/space"}, "/bin/sh"},
      {{"COMSPEC="}, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(interpreter_path(c.env), c.path);
}

TEST(ShellRunner, LineOf124RunsAnd125IsIllegal) {
  FakePlatform p;
  p.env = {"COMSPEC=/bin/logsh"};
  Runtime rt(p);
  std::string line124(124, 'x');
  EXPECT_EQ(exit_code_of([&] { run_command_line(rt, CommandLine{line124, line124}); }), -1);
  ASSERT_EQ(p.runs.size(), 1u);
  EXPECT_EQ(p.runs[0].first, "/bin/logsh");
  EXPECT_EQ(p.runs[0].second, line124);
  EXPECT_EQ(exit_code_of([&] {
              run_command_line(rt, CommandLine{line124 + "x", line124 + "x"});
            }),
            5);
  EXPECT_EQ(p.runs.size(), 1u) << "nothing is started";
  EXPECT_NE(p.output.find("Illegal function call"), std::string::npos);
}

TEST(ShellRunner, StartFailures) {
  // The 8-character line is far below the limit, so the 5 here can only come from the platform's
  // start error, not from the length check.
  for (int error : {5, 7}) {
    FakePlatform p;
    p.on_run = [&](const std::string&, const std::string&) { return error; };
    Runtime rt(p);
    EXPECT_EQ(exit_code_of([&] {
                run_command_line(rt, CommandLine{"rezip A*", "rezip A*"});
              }),
              error);
  }
}

TEST(ShellRunner, FlushesBeforeTheChildAndResetsTheConsoleColumn) {
  FakePlatform p;
  // Set before the Runtime is built, because its constructor asks the platform about the console
  // once and keeps the answer.
  p.console = true;
  Runtime rt(p);
  rt.console.print("NAME", Terminator::semicolon);
  // Stays -1 if on_run is never called, so the check below fails then as well.
  int flushes_at_start = -1;
  p.on_run = [&](const std::string&, const std::string&) {
    flushes_at_start = p.flushes;
    return 0;
  };
  run_command_line(rt, CommandLine{});
  EXPECT_GT(flushes_at_start, 0);
  EXPECT_EQ(rt.console.column(), 0);
}

TEST(ShellRunner, TheLimitJudgesTheLineBeforeQuoting) {
  FakePlatform p;
  Runtime rt(p);
  std::string line124(124, 'x');
  std::string quoted = "'" + line124 + "'";
  EXPECT_EQ(exit_code_of([&] { run_command_line(rt, CommandLine{line124, quoted}); }), -1);
  ASSERT_EQ(p.runs.size(), 1u);
  EXPECT_EQ(p.runs[0].second, quoted) << "the interpreter gets the quoted text";
  // The short text does not help: `line` has 125 characters and is refused before anything is run.
  EXPECT_EQ(exit_code_of([&] { run_command_line(rt, CommandLine{line124 + "x", "short"}); }), 5);
  EXPECT_EQ(p.runs.size(), 1u) << "nothing is started";
}

TEST(ShellRunner, ReturnsHowTheCommandEnded) {
  // A command that was not started is a return value like the others; only a nonzero error number
  // from the platform raises.
  for (CommandEnd end : {CommandEnd::succeeded, CommandEnd::failed, CommandEnd::not_started}) {
    FakePlatform p;
    p.end_of = [&](const std::string&) { return end; };
    Runtime rt(p);
    EXPECT_EQ(run_command_line(rt, CommandLine{"rezip A*", "rezip A*"}), end);
  }
}

}  // namespace
}  // namespace veldor
