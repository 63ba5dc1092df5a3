// pkunzip asking for a password at a terminal: a pseudo-terminal stands in
// for the user's, so the test sees what the user would see and can check
// the terminal's settings. Every wait is for text from the program, with a
// generous limit only to end a hung run.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "pkunzip/tests/decode_test_support.h"

namespace pkunzip_test {
namespace {

// pkunzip running with a pseudo-terminal as its standard input, output and
// error.
class OnTerminal {
 public:
  OnTerminal(const std::vector<std::string>& args, const fs::path& cwd) {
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

class PasswordPrompt : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(tmp_.path() / "src");
    write_file(tmp_.path() / "src" / "secret.txt", "the secret text\n");
    write_file(tmp_.path() / "src" / "other.txt", "more\n");
    RunResult z = run({"zip", "-q", "-P", "sesame", "../E.ZIP", "secret.txt", "other.txt"},
                      tmp_.path() / "src");
    ASSERT_EQ(z.exit_code, 0) << z.err;
  }
  TempDir tmp_;
};

TEST_F(PasswordPrompt, AsksOnceWithoutEchoAndTheAnswerServesEveryMember) {
  OnTerminal t({"-t", "E.ZIP"}, tmp_.path());
  ASSERT_TRUE(t.started());
  ASSERT_TRUE(t.wait_for("Password for secret.txt in E.ZIP: ")) << t.output();
  EXPECT_FALSE(t.echo_on()) << "the terminal echoes while the password is typed";
  t.type("sesame\n");
  EXPECT_EQ(t.finish(), 0) << t.output();
  EXPECT_EQ(t.output().find("sesame"), std::string::npos) << "the password showed:\n" << t.output();
  EXPECT_NE(t.output().find("testing: secret.txt   OK"), std::string::npos) << t.output();
  EXPECT_NE(t.output().find("testing: other.txt   OK"), std::string::npos) << t.output();
  EXPECT_EQ(t.output().find("Password for other.txt"), std::string::npos) << t.output();
  EXPECT_TRUE(t.echo_on()) << "the echo did not come back";
}

TEST_F(PasswordPrompt, AWrongAnswerIsAskedAgainAndAnEmptyOneMeansNone) {
  {
    OnTerminal t({"-d", "out", "E.ZIP"}, tmp_.path());
    ASSERT_TRUE(t.wait_for("Password for secret.txt in E.ZIP: ")) << t.output();
    t.type("wrong\n");
    ASSERT_TRUE(t.wait_for("Wrong password. Password for secret.txt in E.ZIP: ")) << t.output();
    t.type("sesame\n");
    EXPECT_EQ(t.finish(), 0) << t.output();
    EXPECT_EQ(read_file(tmp_.path() / "out" / "secret.txt"), "the secret text\n");
    EXPECT_EQ(read_file(tmp_.path() / "out" / "other.txt"), "more\n");
  }
  {
    OnTerminal t({"-t", "E.ZIP"}, tmp_.path());
    ASSERT_TRUE(t.wait_for("Password for secret.txt in E.ZIP: ")) << t.output();
    t.type("\n");
    EXPECT_EQ(t.finish(), 82) << t.output();  // no member decrypted
    EXPECT_EQ(t.output().find("Password for other.txt"), std::string::npos) << t.output();
    EXPECT_NE(t.output().find("a password is needed"), std::string::npos) << t.output();
  }
}

TEST_F(PasswordPrompt, ASignalDuringThePromptGivesTheEchoBack) {
#ifdef TOOLS_TSAN
  GTEST_SKIP() << "ThreadSanitizer leaves a signal raised inside a signal handler blocked: the "
                  "process would not end by it";
#endif
  for (int sig : {SIGINT, SIGTERM, SIGQUIT}) {
    SCOPED_TRACE(sig);
    OnTerminal t({"-d", "out", "E.ZIP"}, tmp_.path());
    ASSERT_TRUE(t.wait_for("Password for secret.txt in E.ZIP: ")) << t.output();
    ASSERT_FALSE(t.echo_on());
    kill(t.pid(), sig);
    // Ctrl-C and a kill end the run with 80, as unzip's; Ctrl-\ as itself.
    EXPECT_EQ(t.finish(), sig == SIGQUIT ? 128 + sig : 80) << t.output();
    EXPECT_TRUE(t.echo_on()) << "the terminal was left without echo";
    EXPECT_FALSE(fs::exists(tmp_.path() / "out" / "secret.txt"));
  }
}

// -o over an existing file, and a signal while the member's new data is
// being made (the prompt comes after its file was created): the old file
// stays as it was, and the new one beside it goes.
TEST_F(PasswordPrompt, ASignalWhileReplacingAFileKeepsTheOldOne) {
#ifdef TOOLS_TSAN
  GTEST_SKIP() << "ThreadSanitizer leaves a signal raised inside a signal handler blocked: the "
                  "process would not end by it";
#endif
  const fs::path out = tmp_.path() / "out";
  fs::create_directories(out);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    SCOPED_TRACE(sig);
    write_file(out / "secret.txt", "the old secret\n");
    OnTerminal t({"-o", "-d", "out", "E.ZIP"}, tmp_.path());
    ASSERT_TRUE(t.wait_for("Password for secret.txt in E.ZIP: ")) << t.output();
    const std::vector<std::string> during = tree(out);
    ASSERT_EQ(during.size(), 2u) << "no new file beside the old one";
    EXPECT_EQ(during[0].rfind(".secret.txt.", 0), 0u) << during[0];
    kill(t.pid(), sig);
    EXPECT_EQ(t.finish(), sig == SIGINT || sig == SIGTERM ? 80 : 128 + sig) << t.output();
    EXPECT_EQ(read_file(out / "secret.txt"), "the old secret\n");
    EXPECT_EQ(tree(out), std::vector<std::string>{"secret.txt"}) << "a temporary file is left";
  }
}

// With -s, or when standard input is not a terminal, nothing is asked.
TEST_F(PasswordPrompt, NoQuestionWithMinusSOrWithoutATerminal) {
  OnTerminal t({"-t", "-s", "sesame", "E.ZIP"}, tmp_.path());
  EXPECT_EQ(t.finish(), 0) << t.output();
  EXPECT_EQ(t.output().find("Password"), std::string::npos) << t.output();
  RunResult r = run({pkunzip_binary(), "-t", "E.ZIP"}, tmp_.path());  // stdin: /dev/null
  EXPECT_EQ(r.exit_code, 82);  // no password, so no member decrypted
  EXPECT_EQ((r.out + r.err).find("Password"), std::string::npos) << r.out << r.err;
}

}  // namespace
}  // namespace pkunzip_test
