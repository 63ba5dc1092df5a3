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
#include "ziplib/io/archive_spec_alias.h"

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

  // rezip as veldor starts it, which on its first call (after veldor has
  // read the listing) first runs `command` in the work folder.
  void before_first_rezip(const std::string& command) {
    write_file(t / "bin/rezip", "#!/bin/sh\nif [ ! -e " + shell_quoted(t / "arrived") +
                                    " ]; then ( cd " + shell_quoted(t / "work") + " && " + command +
                                    " ) && : > " + shell_quoted(t / "arrived") +
                                    "; fi\nfor a in \"$@\"; do printf '<%s>' \"$a\"; done >> " +
                                    shell_quoted(t / "rezip.log") + "\necho >> " +
                                    shell_quoted(t / "rezip.log") + "\nexec " +
                                    shell_quoted(program("rezip")) + " \"$@\"\n");
  }

  // An archive that arrives between the listing and the first rezip, such
  // as a download that ends.
  void arrives_before_first_rezip(const std::string& name) {
    before_first_rezip("cp " + shell_quoted(t / "stored.zip") + " " + shell_quoted(name));
  }

  RunResult veldor() {
    return run(t / "work", "PATH=" + shell_quoted(t / "bin") + ":" +
                               shell_quoted(tools_testing::program_folder()) +
                               ":/usr/bin:/bin veldor '*'");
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
      {"a space.zip", "AVXLUG~9"},
      {"b'quote.zip", "BMMJL8~9"},
      {"c\"dq.zip", "CBK8IT~9"},
      {"d;touch PWNED;.zip", "DIATEJ~1"},
      {"e$(touch PWNED).zip", "EHII1U~1"},
      {"f`touch PWNED`.zip", "FJCGAZ~6"},
      {"g&touch PWNED&.zip", "GCAK7J~5"},
      {"h|touch PWNED.zip", "HJVBDO~2"},
      {"i%PATH%.zip", "IFEDBC~3"},
      {"j^caret.zip", "JKMIF3~8"},
      {"k!bang.zip", "KY02UU~7"},
      {"l\nline.zip", "LFFVOX~5"},
      {"m\xC3\xA9t\xC3\xA9.zip", "MVLVXW~1"},
      {"n\xFF\xFE"
       "bytes.zip",
       "N2STEM~3"},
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
  // One call per archive, each under that archive's own short name.
  std::string expected_log;
  for (const std::string& name : names)
    expected_log += "<" + ziplib::dos_alias_of(name).substr(0, 8) + "*>\n";
  EXPECT_EQ(read_file(t / "rezip.log"), expected_log);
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
  EXPECT_EQ(read_file(t / "rezip.log"), "<BHLX14~2*>\n") << r.out;
  EXPECT_EQ(result_lines(r.out, "backup_2024_a.zip"), 1) << r.out;
  EXPECT_EQ(result_lines(r.out, "backup_2024_b.zip"), 0) << r.out;
  EXPECT_EQ(read_file(work("backup_2024_b.zip")), imploded);
  EXPECT_LT(read_file(work("backup_2024_a.zip")).size(), stored.size());
}

// Short names come from each name alone: one that sorts first and arrives
// between the listing and rezip's calls takes no other archive's short name,
// so each call reaches the archive veldor listed and no other.
TEST_F(NamesEndToEnd, AnArchiveArrivingDuringTheRunMovesNoShortName) {
  write_file(work("backup_2024b.zip"), stored);
  write_file(work("backup_2024c.zip"), stored);
  arrives_before_first_rezip("backup_2024a.zip");
  RunResult r = veldor();
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(read_file(t / "rezip.log"), "<BBTP0V~5*>\n<BY9U4G~4*>\n") << r.out;
  EXPECT_TRUE(read_file(work("backup_2024a.zip")) == stored)
      << "an archive never listed was worked on";
  EXPECT_EQ(result_lines(r.out, "backup_2024a.zip"), 0) << r.out;
  for (const char* name : {"backup_2024b.zip", "backup_2024c.zip"}) {
    EXPECT_EQ(result_lines(r.out, name), 1) << name << "\n" << r.out;
    EXPECT_LT(read_file(work(name)).size(), stored.size()) << name;
  }
}

// An archive arriving with the very short name veldor read for another
// (backup_0023075.zip and backup_0037465.zip are both B0YJGC~6.ZIP): under
// veldor, rezip works on the archive the listing showed under that short
// name (the index pkunzip left, short_name_index.h), and the newcomer, never
// listed, is left alone.
TEST_F(NamesEndToEnd, AnArchiveArrivingWithAListedShortNameIsLeftAlone) {
  write_file(work("backup_0023075.zip"), stored);
  write_file(work("backup_2024c.zip"), stored);
  arrives_before_first_rezip("backup_0037465.zip");
  RunResult r = veldor();
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(read_file(t / "rezip.log"), "<B0YJGC~6*>\n<BY9U4G~4*>\n") << r.out;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(result_lines(r.out, "backup_0023075.zip"), 1) << r.out;
  EXPECT_LT(read_file(work("backup_0023075.zip")).size(), stored.size());
  EXPECT_TRUE(read_file(work("backup_0037465.zip")) == stored);
  EXPECT_EQ(result_lines(r.out, "backup_2024c.zip"), 1) << r.out;
  EXPECT_LT(read_file(work("backup_2024c.zip")).size(), stored.size());
}

// Two archives that shared a short name when they were listed: rezip cannot
// tell which one veldor meant, says so and touches neither; the run goes on
// with the next archive and ends with status 1.
TEST_F(NamesEndToEnd, AShortNameAmbiguousWhenListedIsRefused) {
  write_file(work("backup_0023075.zip"), stored);
  write_file(work("backup_0037465.zip"), stored);
  write_file(work("backup_2024c.zip"), stored);
  RunResult r = veldor();
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_EQ(read_file(t / "rezip.log"), "<B0YJGC~6*>\n<B0YJGC~6*>\n<BY9U4G~4*>\n") << r.out;
  EXPECT_NE(r.err.find("rezip: B0YJGC~6*: ambiguous short name, 2 archives answer to it "
                       "(backup_0023075.zip, backup_0037465.zip); left them as they are"),
            std::string::npos)
      << r.out << r.err;
  EXPECT_TRUE(read_file(work("backup_0023075.zip")) == stored);
  EXPECT_TRUE(read_file(work("backup_0037465.zip")) == stored);
  EXPECT_EQ(result_lines(r.out, "backup_2024c.zip"), 1) << r.out;
  EXPECT_LT(read_file(work("backup_2024c.zip")).size(), stored.size());
}

// A short name that another archive of the folder bears as its own name
// (B0YJGC~6.ZIP beside backup_0023075.zip): the listing records it as
// ambiguous, so both of veldor's `rezip B0YJGC~6*` are refused as without
// the index, and neither archive is touched.
TEST_F(NamesEndToEnd, AShortNameAnotherArchiveBearsAsItsNameIsRefused) {
  write_file(work("backup_0023075.zip"), stored);
  write_file(work("B0YJGC~6.ZIP"), stored);
  RunResult r = veldor();
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_EQ(read_file(t / "rezip.log"), "<B0YJGC~6*>\n<B0YJGC~6*>\n") << r.out;
  EXPECT_NE(r.err.find("rezip: B0YJGC~6*: ambiguous short name, 2 archives answer to it "
                       "(B0YJGC~6.ZIP, backup_0023075.zip)"),
            std::string::npos)
      << r.err;
  EXPECT_TRUE(read_file(work("backup_0023075.zip")) == stored);
  EXPECT_TRUE(read_file(work("B0YJGC~6.ZIP")) == stored);
}

// A listed archive renamed away before its rezip: the index points at a
// name that is gone, so rezip reads the folder as ever, finds nothing that
// answers to the short name and says so; the renamed archive is not touched.
TEST_F(NamesEndToEnd, AListedArchiveRenamedAwayIsNotFound) {
  write_file(work("backup_2024b.zip"), stored);
  write_file(work("backup_2024c.zip"), stored);
  before_first_rezip("mv backup_2024b.zip renamed_2024b.zip");
  RunResult r = veldor();
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_EQ(read_file(t / "rezip.log"), "<BBTP0V~5*>\n<BY9U4G~4*>\n") << r.out;
  EXPECT_NE(r.err.find("rezip: no archive matches BBTP0V~5*.ZIP"), std::string::npos) << r.err;
  EXPECT_TRUE(read_file(work("renamed_2024b.zip")) == stored);
  EXPECT_EQ(result_lines(r.out, "backup_2024c.zip"), 1) << r.out;
}

// rezip alone: a short name that two archives share, or that another
// archive bears as its name, is refused with status 1, in any spelling veldor
// or a user gives it, and neither archive is touched; other names on the
// same command line are still worked on.
TEST_F(NamesEndToEnd, RezipRefusesAnAmbiguousShortName) {
  for (const char* name : {"backup_0023075.zip", "backup_0037465.zip", "backup_2024001.zip",
                           "BN56VL~5.ZIP", "other.zip"})
    write_file(work(name), stored);
  const std::string rezip = shell_quoted(program("rezip"));
  struct Case {
    std::string args;
    std::string message;
  } cases[] = {
      {"'B0YJGC~6*'",
       "B0YJGC~6*: ambiguous short name, 2 archives answer to it "
       "(backup_0023075.zip, backup_0037465.zip)"},
      {"b0yjgc~6", "b0yjgc~6: ambiguous short name"},
      {"'BN56VL~5*'",
       "BN56VL~5*: ambiguous short name, 2 archives answer to it "
       "(BN56VL~5.ZIP, backup_2024001.zip)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    RunResult r = run(t / "work", rezip + " " + c.args);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("rezip: " + c.message), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("name the archive by its long name"), std::string::npos) << r.err;
  }
  for (const char* name :
       {"backup_0023075.zip", "backup_0037465.zip", "backup_2024001.zip", "BN56VL~5.ZIP"})
    EXPECT_TRUE(read_file(work(name)) == stored) << name;
  RunResult r = run(t / "work", rezip + " 'B0YJGC~6*' other.zip");
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_EQ(result_lines(r.out, "other.zip"), 1) << r.out;
  EXPECT_TRUE(read_file(work("backup_0023075.zip")) == stored);
  // The long names still reach each archive.
  r = run(t / "work", rezip + " backup_0023075.zip");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_LT(read_file(work("backup_0023075.zip")).size(), stored.size());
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
  // A FIFO that is opened would block each program until the tests'
  // deadline ends it (tests/run_program.h), which fails the test.
  const std::string bin = shell_quoted(tools_testing::program_folder()) + "/";
  RunResult listed = run(t / "work", bin + "pkunzip -v '*'");
  EXPECT_EQ(listed.status, 0) << listed.err;
  EXPECT_EQ(listed.err, "");
  EXPECT_EQ(listed.out.find("fifo"), std::string::npos) << listed.out;
  EXPECT_EQ(listed.out.find("sock"), std::string::npos) << listed.out;
  RunResult rezipped = run(t / "work", bin + "rezip -n '*'");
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
