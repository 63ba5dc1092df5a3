// pkunzip extracting where POSIX sets the scene: links and FIFOs planted in
// the target, Unix modes and times, signals in the middle of a member, and a
// disk or file size limit that runs out.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "pkunzip/tests/decode_test_support.h"

namespace pkunzip_test {
namespace {

// -j: every file lands in the folder itself under the last part of its name.
// The whole name is checked first, links and FIFOs already there are never
// written through (nor opened, which would hang), a second member of the same
// name does not replace the first without -o, and nothing outside the
// folder changes.
TEST(CommandLine, MinusJExtractsWithoutFoldersAndStaysSafe) {
  TempDir tmp;
  fs::create_directories(tmp.path() / "outside");
  write_file(tmp.path() / "outside" / "target", "precious");
  fs::create_directories(tmp.path() / "out");
  fs::create_symlink("../outside/target", tmp.path() / "out" / "planted");
  ASSERT_EQ(mkfifo((tmp.path() / "out" / "pipe").c_str(), 0644), 0);
  std::string absolute = (tmp.path() / "outside" / "abs").string();
  write_crafted_zip(tmp.path() / "FLAT.ZIP", {
                                                 {"deep/er/one.txt", "one"},
                                                 {"folder/", ""},
                                                 {"other/one.txt", "second one"},
                                                 {"a/../../escape", "evil"},
                                                 {"..\\escape2", "evil"},
                                                 {absolute, "evil"},
                                                 {"C:\\dos\\drive", "evil"},
                                                 {"x/planted", "through the link"},
                                                 {"y/pipe", "not into the FIFO"},
                                                 {"z/made-as-fifo", "plain", 010644},
                                                 {"link/member", "/etc/passwd", 0120777},
                                                 {"win\\style\\two.txt", "two"},
                                                 {"sub/..", "evil"},
                                             });
  RunResult r = pkunzip({"-j", "-d", "out", "FLAT.ZIP"}, tmp.path());
  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
  const std::vector<std::string> expected = {"made-as-fifo", "one.txt", "pipe",
                                             "planted -> ../outside/target", "two.txt"};
  EXPECT_EQ(tree(tmp.path() / "out"), expected) << r.out << r.err;
  EXPECT_EQ(read_file(tmp.path() / "out" / "one.txt"), "one");
  EXPECT_TRUE(fs::is_fifo(tmp.path() / "out" / "pipe"));
  EXPECT_TRUE(fs::is_regular_file(tmp.path() / "out" / "made-as-fifo"));
  EXPECT_EQ(read_file(tmp.path() / "outside" / "target"), "precious");
  EXPECT_EQ(tree(tmp.path() / "outside"), std::vector<std::string>{"target"});
  EXPECT_FALSE(fs::exists(tmp.path() / "escape"));
  EXPECT_FALSE(fs::exists(tmp.path() / "escape2"));
  for (const char* said :
       {"other/one.txt: skipped: another member was extracted as one.txt in this run",
        "'..' component", "absolute path", "drive letter", "planted: skipped: exists",
        "member: skipped: symbolic link", "pipe: skipped: exists"}) {
    EXPECT_TRUE(contains(r.err, said)) << said << " not in:\n" << r.err;
  }
  // With -o the later member replaces the earlier one, and the planted link
  // itself (never its target).
  r = pkunzip({"-j", "-o", "-d", "out", "FLAT.ZIP"}, tmp.path());
  EXPECT_EQ(read_file(tmp.path() / "out" / "one.txt"), "second one");
  EXPECT_FALSE(fs::is_symlink(tmp.path() / "out" / "planted"));
  EXPECT_EQ(read_file(tmp.path() / "out" / "planted"), "through the link");
  EXPECT_TRUE(fs::is_regular_file(tmp.path() / "out" / "pipe"));
  EXPECT_EQ(read_file(tmp.path() / "out" / "pipe"), "not into the FIFO");
  EXPECT_EQ(read_file(tmp.path() / "outside" / "target"), "precious");
  EXPECT_EQ(tree(tmp.path() / "outside"), std::vector<std::string>{"target"});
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

TEST(Extract, DatesModesLinksAndFolders) {
  TempDir tmp;
  write_crafted_zip(
      tmp.path() / "MODES.ZIP",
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

// Ctrl-C (here SIGINT and SIGTERM) in the middle of a member: the program
// ends with 80, as unzip does, and the half-written file goes first.
TEST(Extract, AnInterruptedExtractionLeavesNoPartialFile) {
  TempDir tmp;
  write_file(tmp.path() / "zeros", std::string(48 << 20, '\0'));
  RunResult z = run({"zip", "-q", "-1", "Z.ZIP", "zeros"}, tmp.path());
  ASSERT_EQ(z.exit_code, 0) << z.err;
  fs::remove(tmp.path() / "zeros");
  const int devnull = open("/dev/null", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(devnull, 0);
  int interrupted = 0;
  for (int attempt = 0; attempt < 6 && interrupted < 2; ++attempt) {
    int sig = attempt % 2 ? SIGTERM : SIGINT;
    fs::path out = tmp.path() / ("out" + std::to_string(attempt));
    tools_testing::RunOptions options;
    options.output_fd = devnull;
    options.error_fd = devnull;
    tools_testing::RunningProgram extraction(
        {pkunzip_binary(), "-d", out.string(), (tmp.path() / "Z.ZIP").string()}, options);
    ASSERT_TRUE(extraction.started());
    // Wait until the member's file exists and has some bytes, then stop it.
    std::error_code ec;
    for (int i = 0; i < 200000; ++i) {
      if (fs::file_size(out / "zeros", ec) > 0 && !ec) break;
      usleep(50);
    }
    kill(static_cast<pid_t>(extraction.pid()), sig);
    RunResult ended = extraction.wait();
    ASSERT_FALSE(ended.timed_out);
    EXPECT_EQ(ended.signal, 0);
    if (ended.exit_code == 0) {
      // It finished first: then the file is whole.
      EXPECT_EQ(fs::file_size(out / "zeros"), 48u << 20);
      continue;
    }
    EXPECT_EQ(ended.exit_code, 80) << "signal " << sig;
    EXPECT_FALSE(fs::exists(out / "zeros")) << "a partial file survived signal " << sig;
    ++interrupted;
  }
  close(devnull);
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

  RunResult limited =
      run({"prlimit", "--fsize=65536", pkunzip_binary(), "-d", "lim", "BIG.ZIP"}, tmp.path());
  // A write that fails is a severe error (3), not an end by SIGXFSZ.
  EXPECT_EQ(limited.exit_code, 3) << "killed by SIGXFSZ instead of reporting?";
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
  EXPECT_EQ(full.exit_code, 50);  // the disk is full, as unzip's 50
  EXPECT_TRUE(contains(full.out + full.err, "No space left on device")) << full.out << full.err;
  EXPECT_EQ(read_file(tmp.path() / "disk.list"), "small.txt\n")
      << "the partial file is still there";
}

// The same limits with -o over existing files: the new data no longer fits
// beside the old file, which stays as it was; nothing else is left.
TEST(Extract, AReplacementThatDoesNotFitKeepsTheOldFile) {
  TempDir tmp;
  std::string big(300000, 'B');
  for (std::size_t i = 0; i < big.size(); i += 7) big[i] = static_cast<char>('a' + i % 26);
  write_crafted_zip(tmp.path() / "BIG.ZIP", {{"small.txt", "fits"}, {"big.bin", big}});
  fs::create_directories(tmp.path() / "lim");
  write_file(tmp.path() / "lim" / "big.bin", "the old big.bin");
  write_file(tmp.path() / "lim" / "small.txt", "the old small.txt");

  RunResult limited =
      run({"prlimit", "--fsize=65536", pkunzip_binary(), "-o", "-d", "lim", "BIG.ZIP"}, tmp.path());
  EXPECT_EQ(limited.exit_code, 3) << limited.out << limited.err;
  EXPECT_TRUE(contains(limited.err, "big.bin: cannot write big.bin: File too large"))
      << limited.err;
  EXPECT_TRUE(contains(limited.err, "the existing file is kept")) << limited.err;
  EXPECT_EQ(read_file(tmp.path() / "lim" / "big.bin"), "the old big.bin");
  EXPECT_EQ(read_file(tmp.path() / "lim" / "small.txt"), "fits");
  EXPECT_EQ(tree(tmp.path() / "lim"), (std::vector<std::string>{"big.bin", "small.txt"}));

  fs::create_directories(tmp.path() / "disk");
  RunResult full = run({"unshare", "-m", "sh", "-c",
                        "mount -t tmpfs -o size=64k tmpfs disk && printf old >disk/big.bin && "
                        "\"$0\" -o -d disk BIG.ZIP; rc=$?; ls -A disk >disk.list; "
                        "cat disk/big.bin >disk.big; exit $rc",
                        pkunzip_binary()},
                       tmp.path());
  if (contains(full.err, "unshare failed") || contains(full.err, "mount:") ||
      contains(full.err, "Operation not permitted")) {
    GTEST_SKIP() << "no private tmpfs here: " << full.err;
  }
  EXPECT_EQ(full.exit_code, 50) << full.out << full.err;
  EXPECT_TRUE(contains(full.err, "No space left on device")) << full.err;
  EXPECT_EQ(read_file(tmp.path() / "disk.list"), "big.bin\nsmall.txt\n")
      << "a temporary file is still there";
  EXPECT_EQ(read_file(tmp.path() / "disk.big"), "old");
}

}  // namespace
}  // namespace pkunzip_test
