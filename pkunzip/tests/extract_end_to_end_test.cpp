// pkunzip extracting real archives: what lands where, and what never does.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "pkunzip/tests/decode_test_support.h"

namespace pkunzip_test {
namespace {

// Every path below `root`, relative to it, sorted; links are listed, not
// entered.
std::vector<std::string> tree(const fs::path& root) {
  std::vector<std::string> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    std::string rel = fs::relative(it->path(), root).string();
    if (it->is_symlink()) rel += " -> " + fs::read_symlink(it->path()).string();
    out.push_back(rel);
  }
  std::sort(out.begin(), out.end());
  return out;
}

TEST(Extract, UnsafeNamesAreRefusedAndNothingLandsOutsideTheFolder) {
  TempDir tmp;
  fs::create_directories(tmp.path() / "work" / "a");
  // An absolute name that, if it were obeyed, would land inside our own
  // temporary folder where the check below sees it.
  std::string absolute = (tmp.path() / "absolute_target").string();
  const std::vector<std::string> unsafe = {
      "../x",        "../../x",       absolute,       "/x",          "C:\\x",
      "C:x",         "a/../../x",     "a\\..\\..\\x", "..\\x",       "\\x",
      "a/..\\../x",  "\\\\srv\\x",    "a//x",         "x\x01y",      "a/b/../../../x",
  };
  std::vector<CraftedMember> members;
  for (const std::string& name : unsafe) members.push_back({name, "evil"});
  members.push_back({"good/kept.txt", "good"});
  write_crafted_zip(tmp.path() / "work" / "UNSAFE.ZIP", members);

  RunResult r = pkunzip({"-d", "out", "UNSAFE.ZIP"}, tmp.path() / "work");
  ASSERT_FALSE(r.timed_out);
  EXPECT_NE(r.exit_code, 0) << "refused members must show in the exit status";
  EXPECT_EQ(read_file(tmp.path() / "work/out/good/kept.txt"), "good");
  const std::vector<std::string> expected = {
      "work",      "work/UNSAFE.ZIP", "work/a",        "work/out",
      "work/out/good", "work/out/good/kept.txt"};
  EXPECT_EQ(tree(tmp.path()), expected) << r.out << r.err;
  // Each refusal is reported, with a reason, on its own line.
  std::string all = r.out + r.err;
  EXPECT_GE(std::count(all.begin(), all.end(), '\n'), static_cast<long>(unsafe.size()));
  for (const char* reason : {"'..'", "absolute", "drive letter", "empty component", "control"}) {
    EXPECT_TRUE(contains(all, reason)) << "no message with " << reason << " in:\n" << all;
  }
}

TEST(Extract, LinksAlreadyInTheTargetAreNeverFollowed) {
  TempDir tmp;
  fs::path out = tmp.path() / "out";
  fs::create_directories(out);
  fs::create_directories(tmp.path() / "outside");
  write_file(tmp.path() / "outside" / "target", "precious");
  fs::create_directory_symlink("../outside", out / "sub");
  fs::create_symlink("../outside/target", out / "file");
  write_crafted_zip(tmp.path() / "LINKS.ZIP", {{"sub/evil", "evil"}, {"file", "evil"}});

  RunResult r = pkunzip({"-d", out.string(), "LINKS.ZIP"}, tmp.path());
  EXPECT_NE(r.exit_code, 0);
  EXPECT_TRUE(contains(r.out + r.err, "symbolic link")) << r.out << r.err;
  EXPECT_EQ(tree(tmp.path() / "outside"), std::vector<std::string>{"target"});
  EXPECT_EQ(read_file(tmp.path() / "outside" / "target"), "precious");

  // With -o the link named like the member is replaced by the member itself;
  // the file it pointed at is untouched. The folder link still stops "sub/".
  r = pkunzip({"-o", "-d", out.string(), "LINKS.ZIP"}, tmp.path());
  EXPECT_NE(r.exit_code, 0);
  EXPECT_FALSE(fs::is_symlink(out / "file"));
  EXPECT_EQ(read_file(out / "file"), "evil");
  EXPECT_EQ(read_file(tmp.path() / "outside" / "target"), "precious");
  EXPECT_EQ(tree(tmp.path() / "outside"), std::vector<std::string>{"target"});
}

TEST(Extract, ExistingFilesNeedMinusO) {
  TempDir tmp;
  write_crafted_zip(tmp.path() / "NEW.ZIP", {{"a.txt", "from archive"}, {"b.txt", "b"}});
  write_file(tmp.path() / "a.txt", "mine");

  RunResult r = pkunzip({"NEW.ZIP"}, tmp.path());
  EXPECT_NE(r.exit_code, 0);
  EXPECT_TRUE(contains(r.out + r.err, "a.txt")) << r.out << r.err;
  EXPECT_TRUE(contains(r.out + r.err, "-o")) << r.out << r.err;
  EXPECT_EQ(read_file(tmp.path() / "a.txt"), "mine");
  EXPECT_EQ(read_file(tmp.path() / "b.txt"), "b") << "the other members are still extracted";

  r = pkunzip({"-o", "NEW.ZIP"}, tmp.path());
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(read_file(tmp.path() / "a.txt"), "from archive");
}

TEST(Extract, DatesModesLinksAndFolders) {
  TempDir tmp;
  write_crafted_zip(tmp.path() / "MODES.ZIP",
                    {
                        {"setuid", "s", 0104755},
                        {"setgid", "g", 0102711},
                        {"plain", "p", 0100640},
                        {"link", "/etc/passwd", 0120777},
                        {"folder/", "", 040755},
                        {"DOSNAME.TXT", "d", 0},
                        {"stamped", "t", 0100644, 0, std::string("\x55\x54\x05\x00\x01\xD2\x02\x96\x49", 9)},
                    });
  RunResult r = pkunzip({"-d", "x", "MODES.ZIP"}, tmp.path());
  // A link member is skipped, which counts as not extracted.
  EXPECT_NE(r.exit_code, 0);
  EXPECT_TRUE(contains(r.out + r.err, "link")) << r.out << r.err;
  fs::path x = tmp.path() / "x";
  struct Want {
    const char* name;
    unsigned mode;
  };
  for (const Want& w : {Want{"setuid", 0755}, Want{"setgid", 0711}, Want{"plain", 0640}}) {
    struct stat st;
    ASSERT_EQ(lstat((x / w.name).c_str(), &st), 0) << w.name;
    EXPECT_TRUE(S_ISREG(st.st_mode)) << w.name;
    EXPECT_EQ(st.st_mode & 07777, w.mode) << w.name;
  }
  EXPECT_FALSE(fs::exists(fs::symlink_status(x / "link")));
  EXPECT_TRUE(fs::is_directory(x / "folder"));
  // The crafted DOS time is 2001-02-03 04:05:06 local time.
  struct tm t = {};
  t.tm_year = 101, t.tm_mon = 1, t.tm_mday = 3, t.tm_hour = 4, t.tm_min = 5, t.tm_sec = 6;
  t.tm_isdst = -1;
  struct stat st;
  ASSERT_EQ(stat((x / "DOSNAME.TXT").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, mktime(&t));
  ASSERT_EQ(stat((x / "stamped").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, 1234567890) << "the extended timestamp wins";
}

TEST(Extract, TimesFromInfoZipArchivesAreKept) {
  TempDir tmp;
  fs::create_directories(tmp.path() / "src");
  write_file(tmp.path() / "src" / "old.txt", std::string(5000, 'o'));
  write_file(tmp.path() / "src" / "older.txt", "older");
  struct timespec times[2] = {{0, UTIME_OMIT}, {946684800 + 7, 0}};  // 2000-01-01 00:00:07 UTC
  ASSERT_EQ(utimensat(AT_FDCWD, (tmp.path() / "src" / "old.txt").c_str(), times, 0), 0);
  times[1].tv_sec = 631152000;  // 1990-01-01
  ASSERT_EQ(utimensat(AT_FDCWD, (tmp.path() / "src" / "older.txt").c_str(), times, 0), 0);
  RunResult z = run({"zip", "-q", "-r", "../T.ZIP", "old.txt", "older.txt"}, tmp.path() / "src");
  ASSERT_EQ(z.exit_code, 0) << z.err;
  // And once without the extended timestamp (-X): then the DOS time, which
  // has two-second steps (zip rounds up), is what is left.
  z = run({"zip", "-q", "-X", "../D.ZIP", "old.txt"}, tmp.path() / "src");
  ASSERT_EQ(z.exit_code, 0) << z.err;

  RunResult r = pkunzip({"-d", "t", "T.ZIP"}, tmp.path());
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  r = pkunzip({"-d", "d", "D.ZIP"}, tmp.path());
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  struct stat st;
  ASSERT_EQ(stat((tmp.path() / "t" / "old.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, 946684807);
  ASSERT_EQ(stat((tmp.path() / "t" / "older.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, 631152000);
  ASSERT_EQ(stat((tmp.path() / "d" / "old.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime % 2, 0) << "a DOS time has two-second steps";
  EXPECT_LE(std::abs(st.st_mtime - 946684807), 1);
  EXPECT_EQ(read_file(tmp.path() / "t" / "old.txt"), std::string(5000, 'o'));
}

// The Unix extra blocks of older zippers carry the time in UTC seconds:
// Info-ZIP's first form (0x5855) and PKWARE's (0x000d).
TEST(Extract, TheTimeOfTheUnixExtraBlocksIsKept) {
  TempDir tmp;
  write_crafted_zip(
      tmp.path() / "UNIXTIME.ZIP",
      {
          {"ux", "u", 0, 0,
           std::string("\x55\x58\x0C\x00\x00\x00\x00\x00\xD2\x02\x96\x49\xE8\x03\xE8\x03", 16)},
          {"pk", "p", 0, 0,
           std::string("\x0D\x00\x0C\x00\x00\x00\x00\x00\x00\xCA\x9A\x3B\xE8\x03\xE8\x03", 16)},
      });
  RunResult r = pkunzip({"-d", "u", "UNIXTIME.ZIP"}, tmp.path());
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  struct stat st;
  ASSERT_EQ(stat((tmp.path() / "u" / "ux").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, 1234567890);
  ASSERT_EQ(stat((tmp.path() / "u" / "pk").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, 1000000000);
}

TEST(Extract, DosNamesBecomeUtf8AndFlaggedNamesStay) {
  TempDir tmp;
  write_crafted_zip(tmp.path() / "NAMES.ZIP",
                    {
                        {"\x8E" "RGER.TXT", "dos"},              // Ä in code page 437
                        {"\xE1\xE3.TXT", "greek"},               // ßπ
                        {"caf\xC3\xA9.txt", "utf8", 0, 0x800},   // café, flagged UTF-8
                        {"bad\xFF.txt", "broken", 0, 0x800},     // flagged, not UTF-8
                    });
  RunResult r = pkunzip({"-d", "n", "NAMES.ZIP"}, tmp.path());
  EXPECT_NE(r.exit_code, 0) << "the broken name is refused";
  EXPECT_EQ(read_file(tmp.path() / "n" / "\xC3\x84RGER.TXT"), "dos");
  EXPECT_EQ(read_file(tmp.path() / "n" / "\xC3\x9F\xCF\x80.TXT"), "greek");
  EXPECT_EQ(read_file(tmp.path() / "n" / "caf\xC3\xA9.txt"), "utf8");
  EXPECT_EQ(tree(tmp.path() / "n").size(), 3u);
}

TEST(Extract, MinusCWritesTheMembersToStandardOutputOnly) {
  TempDir tmp;
  write_crafted_zip(tmp.path() / "CAT.ZIP", {{"one", "first\n"}, {"dir/", ""}, {"two", "second"}});
  RunResult r = pkunzip({"-c", "CAT.ZIP"}, tmp.path());
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "first\nsecond");
  EXPECT_EQ(tree(tmp.path()), std::vector<std::string>{"CAT.ZIP"});
}

TEST(Extract, FolderGivenByMinusDIsCreatedAndSpecsExpand) {
  TempDir tmp;
  write_crafted_zip(tmp.path() / "ONE.ZIP", {{"1.txt", "1"}});
  write_crafted_zip(tmp.path() / "two.zip", {{"2.txt", "2"}});
  RunResult r = pkunzip({"-d", "deep/er", "*"}, tmp.path());
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(read_file(tmp.path() / "deep/er/1.txt"), "1");
  EXPECT_EQ(read_file(tmp.path() / "deep/er/2.txt"), "2");
  r = pkunzip({"-d", "x", "NOTHING"}, tmp.path());
  EXPECT_NE(r.exit_code, 0);
  EXPECT_FALSE(r.err.empty());
}

// Ctrl-C (here SIGINT and SIGTERM) in the middle of a member: the program
// dies of the signal, and the half-written file goes with it.
TEST(Extract, AnInterruptedExtractionLeavesNoPartialFile) {
  TempDir tmp;
  write_file(tmp.path() / "zeros", std::string(48 << 20, '\0'));
  RunResult z = run({"zip", "-q", "-1", "Z.ZIP", "zeros"}, tmp.path());
  ASSERT_EQ(z.exit_code, 0) << z.err;
  fs::remove(tmp.path() / "zeros");
  int interrupted = 0;
  for (int attempt = 0; attempt < 6 && interrupted < 2; ++attempt) {
    int sig = attempt % 2 ? SIGTERM : SIGINT;
    fs::path out = tmp.path() / ("out" + std::to_string(attempt));
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      int devnull = open("/dev/null", O_WRONLY);
      dup2(devnull, 1);
      dup2(devnull, 2);
      execl(pkunzip_binary().c_str(), "pkunzip", "-d", out.c_str(),
            (tmp.path() / "Z.ZIP").c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    // Wait until the member's file exists and has some bytes, then stop it.
    std::error_code ec;
    for (int i = 0; i < 200000; ++i) {
      if (fs::file_size(out / "zeros", ec) > 0 && !ec) break;
      usleep(50);
    }
    kill(pid, sig);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    if (WIFEXITED(status)) {
      // It finished first: then the file is whole.
      EXPECT_EQ(WEXITSTATUS(status), 0);
      EXPECT_EQ(fs::file_size(out / "zeros"), 48u << 20);
      continue;
    }
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), sig);
    EXPECT_FALSE(fs::exists(out / "zeros")) << "a partial file survived signal " << sig;
    ++interrupted;
  }
  if (interrupted == 0) GTEST_SKIP() << "extraction always finished before the signal came";
}

// A full disk: a small tmpfs mounted in a private mount namespace (needs
// root), and a file size limit (works for anyone). Both must leave no partial
// file and say why.
TEST(Extract, AMemberThatDoesNotFitIsRemovedWithAClearError) {
  TempDir tmp;
  std::string big(300000, 'B');
  for (std::size_t i = 0; i < big.size(); i += 7) big[i] = static_cast<char>('a' + i % 26);
  write_crafted_zip(tmp.path() / "BIG.ZIP", {{"small.txt", "fits"}, {"big.bin", big}});

  RunResult limited = run({"prlimit", "--fsize=65536", pkunzip_binary(), "-d", "lim", "BIG.ZIP"},
                          tmp.path());
  EXPECT_NE(limited.exit_code, 0);
  EXPECT_LT(limited.exit_code, 128) << "killed by SIGXFSZ instead of reporting";
  EXPECT_TRUE(contains(limited.out + limited.err, "big.bin")) << limited.out << limited.err;
  EXPECT_TRUE(contains(limited.out + limited.err, "File too large")) << limited.out << limited.err;
  EXPECT_EQ(read_file(tmp.path() / "lim/small.txt"), "fits");
  EXPECT_FALSE(fs::exists(tmp.path() / "lim/big.bin"));

  fs::create_directories(tmp.path() / "disk");
  // The mount lives only in the child's namespace; its folder is ours.
  RunResult full = run({"unshare", "-m", "sh", "-c",
                        "mount -t tmpfs -o size=64k tmpfs disk && \"$0\" -d disk BIG.ZIP; "
                        "rc=$?; ls -A disk >disk.list; exit $rc",
                        pkunzip_binary()},
                       tmp.path());
  if (contains(full.err, "unshare failed") || contains(full.err, "mount:") ||
      contains(full.err, "Operation not permitted")) {
    GTEST_SKIP() << "no private tmpfs here: " << full.err;
  }
  EXPECT_NE(full.exit_code, 0);
  EXPECT_TRUE(contains(full.out + full.err, "No space left on device")) << full.out << full.err;
  EXPECT_EQ(read_file(tmp.path() / "disk.list"), "small.txt\n") << "the partial file is still there";
}

}  // namespace
}  // namespace pkunzip_test
