// A report that cannot be written is a failure: pkunzip in every mode and
// rezip with and without -n and -v, their standard output on a full disk
// (/dev/full) or on a pipe whose reader has gone, exit with 1 and say why on
// standard error. With SIGPIPE at its default the pipe ends them by that
// signal instead; either way nothing is left behind and a dry run leaves
// the archive as it was.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "rezip/tests/rezip_test_support.h"
#include "tests/run_program.h"

namespace rezip_test {
namespace {

// Where standard output goes.
enum class Output { full_disk, closed_pipe_sigpipe_ignored, closed_pipe };

const char* output_name(Output o) {
  switch (o) {
    case Output::full_disk:
      return "/dev/full";
    case Output::closed_pipe_sigpipe_ignored:
      return "a closed pipe, SIGPIPE ignored";
    case Output::closed_pipe:
      return "a closed pipe";
  }
  return "";
}

// Runs `argv` in `folder` with its standard output on `output`, standard
// input empty, and standard error collected; no shell between.
tools_testing::ProgramResult run_with_output(const std::vector<std::string>& argv,
                                             const std::string& folder, Output output) {
  tools_testing::RunOptions options;
  options.cwd = folder;
  int out = -1;
  if (output == Output::full_disk) {
    out = open("/dev/full", O_WRONLY | O_CLOEXEC);
  } else {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return {};
    close(ends[0]);  // nobody will read: every write meets a closed pipe
    out = ends[1];
  }
  if (out < 0) return {};
  options.output_fd = out;
  if (output == Output::closed_pipe_sigpipe_ignored) options.ignored_signals = {SIGPIPE};
  tools_testing::ProgramResult ended = tools_testing::run_program(argv, options);
  close(out);
  return ended;
}

TEST(LostReport, EveryModeOfBothProgramsFailsWithAMessage) {
  const std::string pkunzip = program("pkunzip");
  const std::string rezip = program("rezip");
  if (pkunzip.empty() || rezip.empty()) GTEST_SKIP() << "pkunzip or rezip was not built";
  TempFolder t;
  // Text that rezip can make smaller, stored; a small archive for pkunzip.
  write_file(t.path() + "/text.txt", prose(60000, 7));
  RunResult z = run(t.path(), "zip -q -0 stored.zip text.txt && zip -q small.zip text.txt");
  ASSERT_EQ(z.status, 0) << z.err;
  const std::string stored = read_file(t.path() + "/stored.zip");

  struct Case {
    std::string program;
    std::vector<std::string> args;
    bool rewrites;  // the run replaces stored.zip when it succeeds
  };
  const std::vector<Case> cases = {
      {pkunzip, {"-v", "small.zip"}, false},
      {pkunzip, {"-t", "small.zip"}, false},
      {pkunzip, {"-t", "-q", "small.zip", "small.zip"}, false},
      {pkunzip, {"-d", "out", "small.zip"}, false},
      {pkunzip, {"-o", "-d", "out", "small.zip"}, false},
      {pkunzip, {"-c", "small.zip"}, false},
      {pkunzip, {"--version"}, false},
      {rezip, {"-n", "stored.zip"}, false},
      {rezip, {"-n", "-v", "stored.zip"}, false},
      {rezip, {"stored.zip"}, true},
      {rezip, {"-v", "stored.zip"}, true},
      {rezip, {"--help"}, false},
  };
  const bool have_full = exists("/dev/full");
  if (!have_full) std::cerr << "no /dev/full here: the full-disk rows are not run\n";
  for (Output output :
       {Output::full_disk, Output::closed_pipe_sigpipe_ignored, Output::closed_pipe}) {
    if (output == Output::full_disk && !have_full) continue;
    for (const Case& c : cases) {
      std::string shown = c.program.substr(c.program.rfind('/') + 1);
      for (const std::string& a : c.args) shown += " " + a;
      SCOPED_TRACE(shown + " > " + output_name(output));
      write_file(t.path() + "/stored.zip", stored);
      std::filesystem::remove_all(t.path() + "/out");  // each extraction is a fresh one
      std::vector<std::string> argv = {c.program};
      argv.insert(argv.end(), c.args.begin(), c.args.end());
      tools_testing::ProgramResult e = run_with_output(argv, t.path(), output);
      if (output == Output::closed_pipe) {
        EXPECT_EQ(e.exit_code, 128 + SIGPIPE) << e.err;
      } else {
        const std::string name = c.program == rezip ? "rezip" : "pkunzip";
        // pkunzip's full disk is unzip's 50; every other loss is 1.
        EXPECT_EQ(e.exit_code, name == "pkunzip" && output == Output::full_disk ? 50 : 1) << e.err;
        const std::string why =
            output == Output::full_disk ? "No space left on device" : "Broken pipe";
        EXPECT_NE(e.err.find(name + ": cannot write to standard output: " + why), std::string::npos)
            << e.err;
      }
      // Nothing beside the archives and what extraction made; a dry run
      // (and pkunzip) leaves the archive byte for byte.
      std::vector<std::string> names = list_folder(t.path());
      std::erase(names, "out");
      EXPECT_EQ(names, (std::vector<std::string>{"small.zip", "stored.zip", "text.txt"}));
      if (!c.rewrites) {
        EXPECT_EQ(read_file(t.path() + "/stored.zip"), stored);
      }
    }
  }
  // The same runs with somewhere to write succeed: the failures above were
  // the output's.
  write_file(t.path() + "/stored.zip", stored);
  RunResult fine = run(t.path(), rezip + " -n stored.zip && " + pkunzip + " -t small.zip");
  EXPECT_EQ(fine.status, 0) << fine.out << fine.err;
}

}  // namespace
}  // namespace rezip_test
