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
#include <zlib.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include "pkunzip/tests/decode_test_support.h"
#include "pkunzip/tests/on_terminal.h"

namespace pkunzip_test {
namespace {

// The last byte of a traditional PKWARE encryption header (the 12 bytes in
// front of a member's data) once decrypted with `password`: a reader takes
// the password as right when it equals the member's check byte.
std::uint8_t decrypted_check_byte(const std::string& header, const std::string& password) {
  const z_crc_t* table = get_crc_table();
  auto crc_step = [table](std::uint32_t crc, std::uint8_t byte) {
    return static_cast<std::uint32_t>(table[(crc ^ byte) & 0xFF]) ^ (crc >> 8);
  };
  std::uint32_t keys[3] = {0x12345678, 0x23456789, 0x34567890};
  auto stir = [&](std::uint8_t byte) {
    keys[0] = crc_step(keys[0], byte);
    keys[1] = (keys[1] + (keys[0] & 0xFF)) * 134775813 + 1;
    keys[2] = crc_step(keys[2], static_cast<std::uint8_t>(keys[1] >> 24));
  };
  for (unsigned char c : password) stir(c);
  std::uint8_t plain = 0;
  for (unsigned char c : header) {
    const std::uint32_t t = (keys[2] | 2) & 0xFFFF;
    plain = static_cast<std::uint8_t>(c ^ static_cast<std::uint8_t>((t * (t ^ 1)) >> 8));
    stir(plain);
  }
  return plain;
}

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

  // Whether a reader's check of secret.txt's encryption header in E.ZIP
  // lets `password` through: its decrypted last byte equals the high byte
  // of the CRC or of the DOS time (readers differ on which they take).
  // Fails the test when E.ZIP does not begin with secret.txt's data.
  // Whether `password` passes the check byte of secret.txt's encryption
  // header in `archive` (whose members zip wrote with their sizes in the
  // local headers).
  bool passes_check(const std::string& password, const std::string& archive = "E.ZIP") const {
    const std::string zip = read_file(tmp_.path() / archive);
    auto number = [&zip](std::size_t at, int bytes) {
      std::uint32_t n = 0;
      for (int i = bytes - 1; i >= 0; --i) n = n << 8 | static_cast<unsigned char>(zip[at + i]);
      return n;
    };
    std::size_t at = 0;
    while (zip.size() >= at + 30 && number(at, 4) == 0x04034b50) {
      const std::size_t name_size = number(at + 26, 2);
      const std::size_t data = at + 30 + name_size + number(at + 28, 2);
      if (zip.compare(at + 30, name_size, "secret.txt") == 0 && zip.size() >= data + 12) {
        const std::string text = "the secret text\n";
        const auto crc = static_cast<std::uint32_t>(
            crc32(0, reinterpret_cast<const Bytef*>(text.data()), static_cast<uInt>(text.size())));
        const std::uint8_t check = decrypted_check_byte(zip.substr(data, 12), password);
        return check == (crc >> 24) || check == (number(at + 10, 2) >> 8);
      }
      at = data + number(at + 18, 4);
    }
    ADD_FAILURE() << archive << " has no local header of secret.txt";
    return false;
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
    // zip draws the encryption header at random, and one wrong password in
    // 256 passes the check byte (the CRC then refuses the data): the wrong
    // answer is one that this archive's check refuses.
    ASSERT_TRUE(passes_check("sesame"));
    std::string wrong = "wrong";
    for (int n = 1; passes_check(wrong); ++n) wrong = "wrong" + std::to_string(n);
    OnTerminal t({"-d", "out", "E.ZIP"}, tmp_.path());
    ASSERT_TRUE(t.wait_for("Password for secret.txt in E.ZIP: ")) << t.output();
    t.type(wrong + "\n");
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
  // 7-Zip's salt is random, and one wrong password in 65,536 passes the
  // 2-byte verifier (the MAC then refuses it, without a second question):
  // the wrong answer is one whose verifier differs for this salt.
  static const char* kPickWrong = R"(
import hashlib, struct, sys
d = open(sys.argv[1], 'rb').read()
n, e = struct.unpack_from('<HH', d, 26)
at = 30 + n + e
salt, check = d[at:at + 8], d[at + 8:at + 10]
for i in range(100):
    pw = 'wrong' + (str(i) if i else '')
    if hashlib.pbkdf2_hmac('sha1', pw.encode(), salt, 1000, 34)[32:] != check:
        print(pw)
        break
)";
  RunResult pick = run({"python3", "-c", kPickWrong, "A.ZIP"}, tmp_.path());
  ASSERT_EQ(pick.exit_code, 0) << pick.err;
  const std::string wrong = pick.out.substr(0, pick.out.find('\n'));
  ASSERT_FALSE(wrong.empty());
  OnTerminal t({"-d", "out", "A.ZIP"}, tmp_.path());
  ASSERT_TRUE(t.wait_for("Password for secret.txt in A.ZIP: ")) << t.output();
  t.type(wrong + "\n");
  ASSERT_TRUE(t.wait_for("Wrong password. Password for secret.txt in A.ZIP: ")) << t.output();
  t.type("sesame\n");
  EXPECT_EQ(t.finish(), 0) << t.output();
  EXPECT_EQ(read_file(tmp_.path() / "out" / "secret.txt"), "the secret text\n");
}

// On many threads the prompt still comes in the member's turn, after the
// lines of the members before it, and its answer serves the rest.
TEST_F(PasswordPrompt, ManyThreadsAskInTheMembersTurn) {
  write_file(tmp_.path() / "src" / "first.txt", "plain\n");
  write_file(tmp_.path() / "src" / "last.txt", "plain too\n");
  RunResult z = run({"zip", "-q", "../M.ZIP", "first.txt"}, tmp_.path() / "src");
  ASSERT_EQ(z.exit_code, 0) << z.err;
  z = run({"zip", "-q", "-P", "sesame", "../M.ZIP", "secret.txt", "other.txt"},
          tmp_.path() / "src");
  ASSERT_EQ(z.exit_code, 0) << z.err;
  z = run({"zip", "-q", "../M.ZIP", "last.txt"}, tmp_.path() / "src");
  ASSERT_EQ(z.exit_code, 0) << z.err;
  // As above: a wrong answer that this archive's check byte refuses.
  ASSERT_TRUE(passes_check("sesame", "M.ZIP"));
  std::string wrong = "wrong";
  for (int n = 1; passes_check(wrong, "M.ZIP"); ++n) wrong = "wrong" + std::to_string(n);
  ASSERT_EQ(setenv("PKUNZIP_THREADS", "8", 1), 0);
  OnTerminal t({"-t", "M.ZIP"}, tmp_.path());
  unsetenv("PKUNZIP_THREADS");
  ASSERT_TRUE(t.started());
  ASSERT_TRUE(t.wait_for("Password for secret.txt in M.ZIP: ")) << t.output();
  t.type(wrong + "\n");
  ASSERT_TRUE(t.wait_for("Wrong password. Password for secret.txt in M.ZIP: ")) << t.output();
  t.type("sesame\n");
  EXPECT_EQ(t.finish(), 0) << t.output();
  const std::string out = t.output();
  std::size_t first = out.find("testing: first.txt   OK");
  std::size_t asked = out.find("Password for secret.txt");
  std::size_t secret = out.find("testing: secret.txt   OK");
  std::size_t other = out.find("testing: other.txt   OK");
  std::size_t last = out.find("testing: last.txt   OK");
  ASSERT_NE(first, std::string::npos) << out;
  ASSERT_NE(last, std::string::npos) << out;
  EXPECT_TRUE(first < asked && asked < secret && secret < other && other < last) << out;
  EXPECT_EQ(out.find("Password for other.txt"), std::string::npos) << out;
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
