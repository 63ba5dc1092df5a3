// A report that cannot be written is a failure: pkunzip in every mode and
// rezip with and without -n and -v, their standard output on a full disk
// (/dev/full) or on a pipe whose reader has gone, exit with 1 and say why on
// standard error. With SIGPIPE at its default the pipe ends them by that
// signal instead; either way nothing is left behind and a dry run leaves
// the archive as it was.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "rezip/tests/rezip_test_support.h"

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

struct Ended {
  int status = -1;  // exit status, or 128 + signal number
  std::string err;
};

// Runs `argv` in `folder` with its standard output on `output`, standard
// input empty, and standard error collected; no shell between.
Ended run_with_output(const std::vector<std::string>& argv, const std::string& folder,
                      Output output) {
  Ended ended;
  int out = -1;
  if (output == Output::full_disk) {
    out = open("/dev/full", O_WRONLY | O_CLOEXEC);
  } else {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return ended;
    close(ends[0]);  // nobody will read: every write meets a closed pipe
    out = ends[1];
  }
  int err[2];
  if (out < 0 || pipe2(err, O_CLOEXEC) != 0) return ended;
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    signal(SIGPIPE, output == Output::closed_pipe_sigpipe_ignored ? SIG_IGN : SIG_DFL);
    int in = open("/dev/null", O_RDONLY);
    if (in < 0 || chdir(folder.c_str()) != 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 ||
        dup2(err[1], 2) < 0)
      _exit(125);
    execv(args[0], args.data());
    _exit(127);
  }
  close(out);
  close(err[1]);
  char buf[4096];
  ssize_t n;
  while ((n = read(err[0], buf, sizeof buf)) > 0) ended.err.append(buf, static_cast<size_t>(n));
  close(err[0]);
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return ended;
  ended.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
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
      Ended e = run_with_output(argv, t.path(), output);
      if (output == Output::closed_pipe) {
        EXPECT_EQ(e.status, 128 + SIGPIPE) << e.err;
      } else {
        EXPECT_EQ(e.status, 1) << e.err;
        const std::string why =
            output == Output::full_disk ? "No space left on device" : "Broken pipe";
        const std::string name = c.program == rezip ? "rezip" : "pkunzip";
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
