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
#include "pkunzip/tests/on_terminal.h"

namespace pkunzip_test {
namespace {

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

// The same for a WinZip AES member (7-Zip's): its verifier refuses the
// wrong answer, and the question comes again.
TEST_F(PasswordPrompt, AWrongAnswerToAnAesMemberIsAskedAgain) {
  TOOLS_REQUIRE_PROGRAM("7zz");
  RunResult z = run({"7zz", "a", "-tzip", "-psesame", "-mem=AES128", "../A.ZIP", "secret.txt"},
                    tmp_.path() / "src");
  ASSERT_EQ(z.exit_code, 0) << z.err;
  OnTerminal t({"-d", "out", "A.ZIP"}, tmp_.path());
  ASSERT_TRUE(t.wait_for("Password for secret.txt in A.ZIP: ")) << t.output();
  t.type("wrong\n");
  ASSERT_TRUE(t.wait_for("Wrong password. Password for secret.txt in A.ZIP: ")) << t.output();
  t.type("sesame\n");
  EXPECT_EQ(t.finish(), 0) << t.output();
  EXPECT_EQ(read_file(tmp_.path() / "out" / "secret.txt"), "the secret text\n");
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
