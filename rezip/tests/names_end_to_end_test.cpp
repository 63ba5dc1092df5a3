// Archive names end to end: veldor with our pkunzip and rezip over folders
// of long and hostile names. veldor takes each archive's name from an
// 8-character window of the listing, so a long name reaches it as its DOS
// short name; the tests check that every archive is worked on exactly once,
// under a short name that is plain text, and that nothing in a name runs.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "rezip/tests/rezip_test_support.h"
#include "tests/program_folder.h"

namespace rezip_test {
namespace {

class NamesEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    if (program("veldor").empty() || program("pkunzip").empty() || program("rezip").empty())
      GTEST_SKIP() << "veldor, pkunzip or rezip was not built";
    if (run("/", "command -v zip").status != 0) GTEST_SKIP() << "Info-ZIP zip is not installed";
    ASSERT_EQ(mkdir((t / "work").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((t / "bin").c_str(), 0755), 0);
    // rezip as veldor starts it: each call logs its arguments, then the
    // real program runs.
    write_file(t / "bin/rezip", "#!/bin/sh\nfor a in \"$@\"; do printf '<%s>' \"$a\"; done >> " +
                                    shell_quoted(t / "rezip.log") + "\necho >> " +
                                    shell_quoted(t / "rezip.log") + "\nexec " +
                                    shell_quoted(program("rezip")) + " \"$@\"\n");
    chmod((t / "bin/rezip").c_str(), 0755);
    // A stored archive of prose, which Implode makes smaller.
    write_file(t / "text.txt", prose(20000, 7));
    ASSERT_EQ(run(t.path(), "zip -q -0 stored.zip text.txt").status, 0);
    stored = read_file(t / "stored.zip");
  }

  std::string work(const std::string& name) const { return t / ("work/" + name); }

  RunResult veldor() {
    return run(t / "work", "PATH=" + shell_quoted(t / "bin") + ":" + shell_quoted(tools_testing::program_folder()) +
                               ":/usr/bin:/bin timeout 120 veldor '*'");
  }

  // How many lines of `out` begin with rezip's result for `name`.
  static int result_lines(const std::string& out, const std::string& name) {
    std::string shown;
    for (unsigned char c : name) shown += (c < 0x20 || c == 0x7F) ? '?' : static_cast<char>(c);
    int count = 0;
    for (std::size_t at = 0; at < out.size();) {
      std::size_t end = out.find('\n', at);
      if (end == std::string::npos) end = out.size();
      if (out.compare(at, shown.size() + 2, shown + ": ") == 0) ++count;
      at = end + 1;
    }
    return count;
  }

  TempFolder t;
  std::string stored;
};

TEST_F(NamesEndToEnd, HostileNamesReachRezipAsTheirShortNames) {
  struct Case {
    std::string name;
    std::string alias;  // the window veldor hands on
  } cases[] = {
      {"a space.zip", "ASPACE~1"},
      {"b'quote.zip", "BQUOTE~1"},
      {"c\"dq.zip", "CDQ~1"},
      {"d;touch PWNED;.zip", "DTOUCH~1"},
      {"e$(touch PWNED).zip", "ETOUCH~1"},
      {"f`touch PWNED`.zip", "FTOUCH~1"},
      {"g&touch PWNED&.zip", "GTOUCH~1"},
      {"h|touch PWNED.zip", "HTOUCH~1"},
      {"i%PATH%.zip", "IPATH~1"},
      {"j^caret.zip", "JCARET~1"},
      {"k!bang.zip", "KBANG~1"},
      {"l\nline.zip", "LLINE~1"},
      {"m\xC3\xA9t\xC3\xA9.zip", "MT~1"},
      {"n\xFF\xFE"
       "bytes.zip",
       "NBYTES~1"},
  };
  std::string expected_log;
  for (const Case& c : cases) {
    write_file(work(c.name), stored);
    expected_log += "<" + c.alias + "*>\n";
  }
  RunResult r = veldor();
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(read_file(t / "rezip.log"), expected_log) << r.out;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.alias);
    EXPECT_EQ(result_lines(r.out, c.name), 1) << r.out;
    // veldor prints the window, then rezip its line for that archive alone.
    EXPECT_NE(r.out.find(c.alias + "\r\n" + c.name.substr(0, 1)), std::string::npos) << r.out;
    std::string now = read_file(work(c.name));
    EXPECT_LT(now.size(), stored.size()) << "not recompressed";
    EXPECT_EQ(peers_check(work(c.name)), "");
  }
  EXPECT_FALSE(exists(t / "work/PWNED")) << "a name ran a command";
  EXPECT_FALSE(exists(t / "work/123.123"));
}

TEST_F(NamesEndToEnd, EveryArchiveSharingTheWindowIsWorkedOnOnce) {
  std::vector<std::string> names;
  for (int i = 1; i <= 14; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "backup_2024%03d.zip", i);
    names.push_back(name);
    write_file(work(name), stored);
  }
  RunResult r = veldor();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find(" 14 Files need to be recompressed\r\n"), std::string::npos) << r.out;
  for (const std::string& name : names) {
    EXPECT_EQ(result_lines(r.out, name), 1) << name << "\n" << r.out;
    EXPECT_LT(read_file(work(name)).size(), stored.size()) << name;
  }
  std::string log = read_file(t / "rezip.log");
  EXPECT_NE(log.find("<BACKUP~9*>\n<BACKU~10*>\n"), std::string::npos) << log;
}

TEST_F(NamesEndToEnd, AnImplodedArchiveSharingTheWindowIsLeftAlone) {
  write_file(work("backup_2024_a.zip"), stored);
  write_file(work("backup_2024_b.zip"), stored);
  // b is imploded by rezip first; a still needs it.
  ASSERT_EQ(run(t / "work", shell_quoted(program("rezip")) + " backup_2024_b.zip").status, 0);
  const std::string imploded = read_file(work("backup_2024_b.zip"));
  ASSERT_NE(run(t / "work", shell_quoted(program("pkunzip")) + " -v backup_2024_b.zip")
                .out.find(" Implode "),
            std::string::npos);

  RunResult r = veldor();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(t / "rezip.log"), "<BACKUP~1*>\n") << r.out;
  EXPECT_EQ(result_lines(r.out, "backup_2024_a.zip"), 1) << r.out;
  EXPECT_EQ(result_lines(r.out, "backup_2024_b.zip"), 0) << r.out;
  EXPECT_EQ(read_file(work("backup_2024_b.zip")), imploded);
  EXPECT_LT(read_file(work("backup_2024_a.zip")).size(), stored.size());
}

TEST_F(NamesEndToEnd, FifosAndSocketsNamedLikeArchivesAreSkipped) {
  write_file(work("a.zip"), stored);
  ASSERT_EQ(mkfifo(work("fifo.zip").c_str(), 0644), 0);
  ASSERT_EQ(symlink("fifo.zip", work("link to fifo.zip").c_str()), 0);
  ASSERT_EQ(run(t / "work",
                "python3 -c 'import socket; socket.socket(socket.AF_UNIX)"
                ".bind(\"sock.zip\")'")
                .status,
            0);
  // A FIFO that is opened would block each program until the time limit.
  const std::string bin = shell_quoted(tools_testing::program_folder()) + "/";
  RunResult listed = run(t / "work", "timeout 20 " + bin + "pkunzip -v '*'");
  EXPECT_EQ(listed.status, 0) << listed.err;
  EXPECT_EQ(listed.err, "");
  EXPECT_EQ(listed.out.find("fifo"), std::string::npos) << listed.out;
  EXPECT_EQ(listed.out.find("sock"), std::string::npos) << listed.out;
  RunResult rezipped = run(t / "work", "timeout 20 " + bin + "rezip -n '*'");
  EXPECT_EQ(rezipped.status, 0) << rezipped.err;
  EXPECT_EQ(rezipped.out.rfind("a.zip: would be recompressed", 0), 0u) << rezipped.out;
  EXPECT_EQ(rezipped.out.find('\n'), rezipped.out.size() - 1) << rezipped.out;
  RunResult r = veldor();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(t / "rezip.log"), "<a*>\n") << r.out;
  struct stat st;
  ASSERT_EQ(lstat(work("fifo.zip").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

}  // namespace
}  // namespace rezip_test
