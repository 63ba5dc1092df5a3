// The rezip program on archives made by Info-ZIP zip: what it changes, what
// it must keep, and that it never loses an archive.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "rezip/tests/rezip_test_support.h"
#include "tests/program_folder.h"
#include "tests/run_program.h"
#include "ziplib/container/central_directory.h"
#include "ziplib/container/local_header.h"
#include "ziplib/io/random_access_file.h"

namespace rezip_test {
namespace {

// A folder with a few files of different kinds to put into archives.
void make_inputs(const TempFolder& t) {
  write_file(t / "prose.txt", prose(60000, 1));
  write_file(t / "more.txt", prose(9000, 2));
  write_file(t / "noise.bin", noise(5000, 3));
  std::string mixed = prose(20000, 4) + noise(3000, 5) + std::string(4000, '\0');
  write_file(t / "mixed.dat", mixed);
  write_file(t / "one", "x");
  write_file(t / "empty", "");
}

struct ZipCase {
  const char* name;
  const char* make;  // shell commands that make CASE.zip from the inputs
  const char* password;
  bool must_shrink;  // imploding must win for at least one member
};

const ZipCase kZipCases[] = {
    {"stored", "zip -q -0 stored.zip prose.txt more.txt noise.bin mixed.dat one empty", "", true},
    {"deflated", "zip -q -9 deflated.zip prose.txt more.txt noise.bin mixed.dat", "", false},
    {"comments",
     "zip -q -0 comments.zip prose.txt more.txt && printf 'first\\nsecond\\n' | zip -q -c "
     "comments.zip prose.txt "
     "more.txt && printf 'the archive comment\\n' | zip -q -z comments.zip",
     "", true},
    {"zip64", "zip -q -0 -fz zip64.zip prose.txt more.txt one empty", "", true},
    {"folders",
     "mkdir -p dir/sub && cp more.txt 'dir/sub/na me é.txt' && zip -q -0 -r -UN=UTF8 folders.zip "
     "dir prose.txt",
     "", true},
    {"piped", "cat prose.txt | zip -q -0 piped.zip - && cat more.txt | zip -q -9 piped.zip -", "",
     true},
    {"encrypted",
     "zip -q -0 -P test encrypted.zip noise.bin mixed.dat && zip -q -0 encrypted.zip prose.txt",
     "test", true},
    {"prefixed",
     "zip -q -0 inner.zip prose.txt more.txt && head -c 3000 noise.bin > stub && cat stub "
     "inner.zip > prefixed.zip "
     "&& rm inner.zip stub && zip -q -A prefixed.zip",
     "", true},
    {"unfixed_prefix",
     "zip -q -0 inner.zip prose.txt && head -c 1000 noise.bin > stub && cat stub inner.zip > "
     "unfixed_prefix.zip && "
     "rm inner.zip stub",
     "", true},
};

class RezipProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    if (program("rezip").empty()) GTEST_SKIP() << "rezip was not built";
  }
};

TEST_F(RezipProgram, RecompressesArchivesMadeByZipAndKeepsEverything) {
  for (const ZipCase& c : kZipCases) {
    SCOPED_TRACE(c.name);
    TempFolder t;
    make_inputs(t);
    RunResult made = run(t.path(), c.make);
    ASSERT_EQ(made.status, 0) << made.out << made.err;
    std::string archive = std::string(c.name) + ".zip";
    std::string original = read_file(t / archive);
    std::string description = describe_archive(t / archive);
    ASSERT_EQ(extract_all(t / archive, t / "before", c.password), "");

    RunResult r = run(t.path(), rezip() + " " + shell_quoted(archive));
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.err, "");
    // One line, starting with the archive's name, with both sizes.
    EXPECT_EQ(r.out.find(archive), 0u) << r.out;
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
    EXPECT_NE(r.out.find(std::to_string(original.size())), std::string::npos) << r.out;

    std::string now = read_file(t / archive);
    if (c.must_shrink) {
      EXPECT_LT(now.size(), original.size()) << r.out;
    }
    if (now != original) {
      EXPECT_LT(now.size(), original.size());
      EXPECT_NE(r.out.find(std::to_string(now.size())), std::string::npos) << r.out;
      EXPECT_EQ(peers_check(t / archive, c.password), "");
    }
    EXPECT_EQ(describe_archive(t / archive), description);
    ASSERT_EQ(extract_all(t / archive, t / "after", c.password), "");
    RunResult diff = run(t.path(), "diff -r before after");
    EXPECT_EQ(diff.status, 0) << diff.out;

    // Running it again finds nothing smaller and changes nothing.
    RunResult again = run(t.path(), rezip() + " " + shell_quoted(archive));
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(read_file(t / archive), now) << again.out;
    EXPECT_NE(again.out.find("left as it is"), std::string::npos) << again.out;

    // Nothing but what the test made is left in the folder.
    for (const std::string& n : list_folder(t.path()))
      EXPECT_EQ(n.find(".tmp"), std::string::npos) << n;
  }
}

TEST_F(RezipProgram, DryRunAndSecondRunChangeNothingNotEvenTheTime) {
  TempFolder t;
  make_inputs(t);
  ASSERT_EQ(
      run(t.path(), "zip -q -0 a.zip prose.txt more.txt && touch -d '2001-02-03 04:05:06' a.zip")
          .status,
      0);
  std::string original = read_file(t / "a.zip");
  struct stat before;
  ASSERT_EQ(stat((t / "a.zip").c_str(), &before), 0);

  RunResult dry = run(t.path(), rezip() + " -n a.zip");
  EXPECT_EQ(dry.status, 0) << dry.err;
  EXPECT_NE(dry.out.find("would"), std::string::npos) << dry.out;
  EXPECT_EQ(read_file(t / "a.zip"), original);
  EXPECT_EQ(list_folder(t.path()),
            (std::vector<std::string>{"a.zip", "empty", "mixed.dat", "more.txt", "noise.bin", "one",
                                      "prose.txt"}));

  ASSERT_EQ(chmod((t / "a.zip").c_str(), 0604), 0);
  RunResult real = run(t.path(), rezip() + " a.zip");
  EXPECT_EQ(real.status, 0) << real.err;
  struct stat after;
  ASSERT_EQ(stat((t / "a.zip").c_str(), &after), 0);
  EXPECT_LT(after.st_size, before.st_size);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec) << "the modification time is kept";
  EXPECT_EQ(after.st_mode & 07777, 0604u) << "the permissions are kept";
  std::string first = read_file(t / "a.zip");

  RunResult second = run(t.path(), rezip() + " a.zip");
  EXPECT_EQ(second.status, 0);
  struct stat last;
  ASSERT_EQ(stat((t / "a.zip").c_str(), &last), 0);
  EXPECT_EQ(read_file(t / "a.zip"), first);
  EXPECT_EQ(last.st_ino, after.st_ino) << "a second run must not even rewrite the file";
}

TEST_F(RezipProgram, OutputIsTheSameWhateverTheThreadCount) {
  TempFolder t;
  std::string names;
  for (int i = 0; i < 24; ++i) {
    std::string n = "m" + std::to_string(i) + ".txt";
    write_file(t / n, prose(2000 + 1500 * i, 100 + i));
    names += " " + n;
  }
  // One member large enough to get several threads of its own.
  write_file(t / "big.txt", prose(1500000 / kSlowdown, 99));
  names += " big.txt";
  ASSERT_EQ(
      run(t.path(), "zip -q -0 a.zip" + names + " && cp a.zip b.zip && cp a.zip c.zip").status, 0);
  EXPECT_EQ(run(t.path(), "REZIP_THREADS=1 " + rezip() + " a.zip").status, 0);
  EXPECT_EQ(run(t.path(), "REZIP_THREADS=7 " + rezip() + " b.zip").status, 0);
  EXPECT_EQ(run(t.path(), rezip() + " c.zip").status, 0);
  std::string one = read_file(t / "a.zip");
  EXPECT_EQ(read_file(t / "b.zip"), one);
  EXPECT_EQ(read_file(t / "c.zip"), one);
  EXPECT_EQ(peers_check(t / "a.zip"), "");
}

// -9 (or REZIP_LEVEL=9): the encoder's greatest effort makes PKZIP 1.10's TEST.BMP
// (long runs) smaller than the default does, in memory and streaming alike,
// with the same bytes for any thread count, and the peers read the result.
TEST_F(RezipProgram, LevelNineIsSmallerInMemoryAndStreaming) {
  const std::string bmp = std::string(TOOLS_FIXTURES_DIR) + "/defacto2-server/uncompress/TEST.BMP";
  if (!exists(bmp)) GTEST_SKIP() << "no fixture " << bmp;
  TempFolder t;
  ASSERT_EQ(
      run(t.path(), "cp " + shell_quoted(bmp) + " TEST.BMP && zip -q -0 plain.zip TEST.BMP").status,
      0);
  const std::string before = describe_archive(t / "plain.zip");
  struct Case {
    const char* name;
    const char* environment;  // REZIP_MEMORY_MB=1 sends the member to the streaming encoder
    const char* options = "";
  };
  const Case cases[] = {{"default.zip", ""},
                        {"nine1.zip", "REZIP_LEVEL=9 REZIP_THREADS=1"},
                        {"nine4.zip", "REZIP_LEVEL=9 REZIP_THREADS=4"},
                        {"option9.zip", "REZIP_THREADS=2", "-9"},
                        {"sdefault.zip", "REZIP_MEMORY_MB=1"},
                        {"snine1.zip", "REZIP_LEVEL=9 REZIP_MEMORY_MB=1 REZIP_THREADS=1"},
                        {"snine4.zip", "REZIP_LEVEL=9 REZIP_MEMORY_MB=1 REZIP_THREADS=4"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(run(t.path(), std::string("cp plain.zip ") + c.name).status, 0);
    RunResult r =
        run(t.path(), std::string(c.environment) + " " + rezip() + " " + c.options + " " + c.name);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(peers_check(t / c.name), "");
    EXPECT_EQ(describe_archive(t / c.name), before);
  }
  EXPECT_LT(read_file(t / "nine1.zip").size(), read_file(t / "default.zip").size());
  EXPECT_LT(read_file(t / "snine1.zip").size(), read_file(t / "sdefault.zip").size());
  EXPECT_EQ(read_file(t / "nine4.zip"), read_file(t / "nine1.zip"));
  EXPECT_EQ(read_file(t / "option9.zip"), read_file(t / "nine1.zip")) << "-9 is REZIP_LEVEL=9";
  EXPECT_EQ(read_file(t / "snine4.zip"), read_file(t / "snine1.zip"));
}

// A few dozen bytes that Implode cannot shrink below Stored are shrunk when
// that is smaller (PKZIP 1.10's TEST.ANS: 68 bytes, 63 shrunk); the peers
// read it, everything the archive held is kept, and a second run leaves
// the archive as it is. Too short for Shrink to gain, a member stays stored.
TEST_F(RezipProgram, ShrinksASmallMemberWhereImplodeCannotWin) {
  const std::string ans = std::string(TOOLS_FIXTURES_DIR) + "/defacto2-server/uncompress/TEST.ANS";
  if (!exists(ans)) GTEST_SKIP() << "no fixture " << ans;
  TempFolder t;
  ASSERT_EQ(run(t.path(), "cp " + shell_quoted(ans) + " TEST.ANS && printf abc > short.txt && " +
                              "zip -q -0 a.zip TEST.ANS short.txt")
                .status,
            0);
  const std::string before = describe_archive(t / "a.zip");
  RunResult r = run(t.path(), rezip() + " -v a.zip");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("1 shrunk"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("TEST.ANS: Stored 68 -> Shrunk 63"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("short.txt: Stored 3 -> Stored 3 (nothing smaller)"), std::string::npos)
      << r.out;
  EXPECT_EQ(peers_check(t / "a.zip"), "");
  EXPECT_EQ(describe_archive(t / "a.zip"), before);
  const std::string first = read_file(t / "a.zip");
  EXPECT_EQ(run(t.path(), rezip() + " a.zip").status, 0);
  EXPECT_EQ(read_file(t / "a.zip"), first);
}

TEST_F(RezipProgram, CommandLineOptionsAndDosSpecs) {
  TempFolder t;
  make_inputs(t);
  ASSERT_EQ(run(t.path(),
                "zip -q -0 ./-n.zip more.txt && cp ./-n.zip AB1.ZIP && cp ./-n.zip ab2.zip && "
                "cp ./-n.zip b.zip && cp ./-n.zip c.zip")
                .status,
            0);
  struct Case {
    const char* args;
    int status;
    const char* out;                   // must appear in standard output
    const char* err;                   // must appear in standard error
    const char* changed;               // archives that must have shrunk, space-separated
    const char* absent = "archives:";  // must not appear in standard output
  } cases[] = {
      {"-h", 0, "Usage", "", ""},
      {"--help", 0, "Usage", "", ""},
      {"--version", 0, "rezip", "", ""},
      // A usage error: what was wrong, where help is, and nothing done.
      {"", 2, "", "rezip: no archive named\nTry 'rezip -h' for help.\n", ""},
      {"-n -v", 2, "", "rezip: no archive named", ""},
      {"'nothing*'", 1, "", "nothing", ""},
      // A word that begins with a dash, is no option and leads to no archive
      // is a mistyped option: nothing at all is done, whatever follows it
      // or comes before it.
      {"-x", 2, "", "rezip: unknown option -x", ""},
      {"--dry-run B", 2, "", "rezip: unknown option --dry-run", ""},
      {"-y B", 2, "", "rezip: unknown option -y", ""},
      {"-k B", 2, "", "rezip: unknown option -k", ""},
      {"B -nk", 2, "", "rezip: unknown option -k (in -nk)", ""},
      {"-q -v B", 2, "", "rezip: -q and -v cannot be combined", ""},
      {"-m", 2, "", "rezip: option -m needs a value", ""},
      {"--drop-attribute B", 2, "", "rezip: unknown option --drop-attribute", ""},
      {"--drop-attributes", 2, "", "rezip: no archive named", ""},
      // After --, every word is a name.
      {"-- -x", 1, "", "no archive matches -x", ""},
      // A word that is not wholly options and holds a wildcard is a name:
      // "-n*" names -n.zip.
      {"'-n*'", 0, "-n.zip", "", "-n.zip"},
      // Options clustered, the getopt way: -nv is -n -v.
      {"-nv c", 0, "c.zip: would be recompressed", "", "", "c.zip: recompressed"},
      {"c -vn", 0, "\n  more.txt: Stored 9000 -> Implode ", "", ""},
      // "-N" is no option, and leads to -n.zip by the DOS rules.
      {"-N", 0, "-n.zip: left as it is, nothing smaller", "", ""},
      // NAME* is every NAME*.ZIP, whatever the case; over several archives
      // a last line sums up.
      {"'ab*'", 0, "\n2 archives: 2 recompressed, 0 left as they were, 0 failed; ", "",
       "AB1.ZIP ab2.zip", "left as it is"},
      {"-n B", 0, "would", "", ""},
      {"--drop-attributes -n B", 0, "would", "", ""},
      {"-v c", 0, "\n  more.txt: Stored 9000 -> Implode ", "", "c.zip"},
      {"B", 0, "b.zip", "", "b.zip"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    std::string before = read_file(t / "b.zip");
    RunResult r = run(t.path(), rezip() + " " + c.args);
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    EXPECT_NE(r.out.find(c.out), std::string::npos) << r.out;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find(c.absent), std::string::npos) << r.out;
    if (c.status == 2) {
      EXPECT_EQ(r.out, "");
    }
    std::string changed = c.changed;
    for (std::size_t pos = 0; pos < changed.size();) {
      std::size_t end = changed.find(' ', pos);
      if (end == std::string::npos) end = changed.size();
      std::string name = changed.substr(pos, end - pos);
      EXPECT_NE(r.out.find(name + ": recompressed"), std::string::npos) << name << "\n" << r.out;
      pos = end + 1;
    }
    if (changed.find("b.zip") == std::string::npos) {
      EXPECT_EQ(read_file(t / "b.zip"), before);
    }
  }
  EXPECT_EQ(peers_check(t / "b.zip"), "");
}

// -q: only what went wrong, on standard error, and the last line over
// several archives; the work is the same.
TEST_F(RezipProgram, QuietPrintsOnlyErrorsAndTheSummary) {
  TempFolder t;
  make_inputs(t);
  ASSERT_EQ(
      run(t.path(),
          "zip -q -0 a.zip prose.txt && zip -q -0 b.zip more.txt && zip -q -9 c.zip noise.bin "
          "&& printf 'no archive' > d.zip")
          .status,
      0);
  const std::string a = read_file(t / "a.zip"), c = read_file(t / "c.zip");
  RunResult one = run(t.path(), rezip() + " -q a");
  EXPECT_EQ(one.status, 0) << one.err;
  EXPECT_EQ(one.out, "");
  EXPECT_EQ(one.err, "");
  EXPECT_LT(read_file(t / "a.zip").size(), a.size()) << "-q changed what was done";

  RunResult all = run(t.path(), rezip() + " -q '*'");
  EXPECT_EQ(all.status, 1) << all.err;
  EXPECT_EQ(all.out.rfind("4 archives: 1 recompressed, 2 left as they were, 1 failed; ", 0), 0u)
      << all.out;
  EXPECT_EQ(std::count(all.out.begin(), all.out.end(), '\n'), 1) << all.out;
  EXPECT_EQ(all.err.rfind("rezip: d.zip: ", 0), 0u) << all.err;
  EXPECT_EQ(read_file(t / "c.zip"), c);
}

// What rezip refuses, as the attacks make it: a second user in a folder it
// may write, a hard link, a FIFO under an archive's name. One line on
// standard error names the archive and the reason, the exit status is 1,
// and the file is exactly as it was: bytes, inode, owner, mode, links.
TEST_F(RezipProgram, RefusalsLeaveTheArchiveAsItIsAndSayWhy) {
  const bool second_user = geteuid() == 0 && run("/", "command -v setpriv").status == 0;
  const std::string as_nobody = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
  TempFolder t;
  ASSERT_EQ(chmod(t.path().c_str(), 0777), 0);  // a folder anyone may write
  make_inputs(t);
  struct Case {
    const char* name;
    const char* make;
    bool as_second_user;
    const char* reason;
  } cases[] = {
      {"linked.zip", "zip -q -0 linked.zip prose.txt && ln linked.zip other-name.zip", false,
       "has 1 other link"},
      {"fifo.zip", "mkfifo fifo.zip", false, "is a FIFO, not a regular file"},
      // root's 0644 archive: the folder would let the rename through.
      {"theirs.zip", "zip -q -0 theirs.zip prose.txt && chmod 0644 theirs.zip", true,
       "you may not write to it"},
      // Writable by all, but the new file could not be root's again.
      {"shared.zip", "zip -q -0 shared.zip prose.txt && chmod 0666 shared.zip", true,
       "cannot keep its owner and group (0:0): Operation not permitted"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.as_second_user && !second_user) {
      std::printf("skipped %s: needs root and setpriv for a second user\n", c.name);
      continue;
    }
    ASSERT_EQ(run(t.path(), c.make).status, 0);
    std::string file = t / c.name;
    struct stat before;
    ASSERT_EQ(lstat(file.c_str(), &before), 0);
    std::string bytes = S_ISREG(before.st_mode) ? read_file(file) : "";
    RunResult r = run(t.path(), (c.as_second_user ? as_nobody : "") + rezip() + " " + c.name);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_EQ(r.err, "rezip: " + std::string(c.name) + ": " + c.reason + "; left as it is\n");
    EXPECT_EQ(r.out, "");
    struct stat after;
    ASSERT_EQ(lstat(file.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_gid, before.st_gid);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_nlink, before.st_nlink);
    if (S_ISREG(before.st_mode)) {
      EXPECT_TRUE(read_file(file) == bytes) << "the archive must be byte for byte as it was";
    }
    for (const std::string& n : list_folder(t.path()))
      EXPECT_EQ(n.find(".tmp"), std::string::npos) << n;
  }
  // The same archive that the second user may not touch, its owner may.
  if (second_user) {
    RunResult owner = run(t.path(), rezip() + " theirs.zip");
    EXPECT_EQ(owner.status, 0) << owner.err;
    EXPECT_NE(owner.out.find("theirs.zip: recompressed"), std::string::npos) << owner.out;
  }
}

// Why an archive was left as it is, for archives of other tools and made
// ones; over all of them at once, the totals.
TEST_F(RezipProgram, ReasonsForLeavingAnArchiveAsItIs) {
  TempFolder t;
  make_inputs(t);
  const std::string fixtures = TOOLS_FIXTURES_DIR;
  struct Case {
    const char* name;
    std::string fixture;  // copied from the fixtures, or
    std::string make;     // made so
    const char* says;     // the line, without the sizes that follow
    const char* member;   // in a line of -v
  } cases[] = {
      {"aes.zip", "zip-rs/aes_archive.zip", "", "left as it is, 4 encrypted members kept",
       "\n  secret_data_128: Stored (AES) 46 -> Stored (AES) 46 (encrypted)\n"},
      // PPMd is decoded, and tried like any other method.
      {"ppmd.zip", "zip-rs/ppmd.zip", "", "left as it is, nothing smaller",
       "\n  ipsum.txt: PPMd 53 -> PPMd 53 (nothing smaller)\n"},
      {"moby.zip", "commons-compress/moby.zip", "",
       "left as it is, 1 member with an unsupported method kept (Tokenize)",
       "\n  README: Tokenize 4787 -> Tokenize 4787 (unsupported method)\n"},
      {"mixed.zip", "", "zip -q -0 -P pw mixed.zip noise.bin && zip -q -0 mixed.zip one",
       "left as it is, nothing smaller, 1 encrypted member kept",
       "\n  noise.bin: Stored 5012 -> Stored 5012 (encrypted)\n"
       "  one: Stored 1 -> Stored 1 (nothing smaller)\n"},
      {"twice.zip", "", "zip -q -0 twice.zip prose.txt && " + rezip() + " twice.zip",
       "left as it is, nothing smaller", "\n  prose.txt: Implode "},
      // 65 MiB of zeros, deflated to about 64 KiB: above the in-memory
      // budget, and tried all the same (Implode cannot get it that small).
      {"big.zip", "",
       "head -c 68157440 /dev/zero > zeros.bin && zip -q -9 big.zip zeros.bin one && rm zeros.bin",
       "left as it is, nothing smaller", "\n  zeros.bin: Deflate 66"},
  };
  std::uint64_t total = 0;
  std::size_t count = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.fixture.empty()) {
      std::string source = fixtures + "/" + c.fixture;
      if (!exists(source)) {
        std::printf("skipped %s: fixture %s is absent\n", c.name, source.c_str());
        continue;
      }
      ASSERT_EQ(run(t.path(), "cp " + shell_quoted(source) + " " + c.name).status, 0);
    } else {
      RunResult made = run(t.path(), c.make);
      ASSERT_EQ(made.status, 0) << made.err;
    }
    std::string bytes = read_file(t / c.name);
    std::string size = std::to_string(bytes.size());
    RunResult r = run(t.path(), rezip() + " " + c.name);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out,
              std::string(c.name) + ": " + c.says + ", " + size + " -> " + size + " bytes\n");
    RunResult verbose = run(t.path(), rezip() + " -v " + c.name);
    EXPECT_EQ(verbose.out.find(r.out), 0u) << verbose.out;
    EXPECT_NE(verbose.out.find(c.member), std::string::npos) << verbose.out;
    EXPECT_TRUE(read_file(t / c.name) == bytes);
    total += bytes.size();
    ++count;
  }
  if (count < 2) return;
  RunResult all = run(t.path(), rezip() + " '*'");
  EXPECT_EQ(all.status, 0) << all.err;
  std::string last = all.out.substr(all.out.rfind('\n', all.out.size() - 2) + 1);
  EXPECT_EQ(last, std::to_string(count) + " archives: 0 recompressed, " + std::to_string(count) +
                      " left as they were, 0 failed; " + std::to_string(total) + " -> " +
                      std::to_string(total) + " bytes (saved 0, 0.0%)\n");
}

// A WinZip AES member (7-Zip's) beside a plain one: the plain one is
// recompressed, the AES one copied as it is, and 7-Zip still reads both
// with the password (Info-ZIP unzip cannot read AES).
TEST_F(RezipProgram, KeepsWinZipAesMembersSevenZipStillReads) {
  TempFolder t;
  make_inputs(t);
  RunResult made = run(t.path(),
                       "7zz a -tzip -psecret -mem=AES256 -mm=Deflate mixed.zip more.txt >/dev/null "
                       "&& zip -q -0 mixed.zip prose.txt");
  ASSERT_EQ(made.status, 0) << made.out << made.err;
  std::string original = read_file(t / "mixed.zip");
  RunResult r = run(t.path(), rezip() + " -v mixed.zip");
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("mixed.zip: recompressed"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("1 kept of 2 members"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\n  more.txt: Deflate (AES) "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(" (encrypted)\n"), std::string::npos) << r.out;
  EXPECT_LT(read_file(t / "mixed.zip").size(), original.size());
  RunResult tested = run(t.path(), "7zz t -psecret mixed.zip");
  EXPECT_EQ(tested.status, 0) << tested.out << tested.err;
  RunResult ours = run(t.path(), shell_quoted(program("pkunzip")) + " -t -s secret mixed.zip");
  EXPECT_EQ(ours.status, 0) << ours.out << ours.err;
}

// The last line adds up every archive the arguments matched, failed ones
// included, and a dry run foretells the real run's figures.
TEST_F(RezipProgram, TotalsAddUpEveryArchive) {
  TempFolder t;
  make_inputs(t);
  ASSERT_EQ(run(t.path(),
                "zip -q -0 a.zip prose.txt && zip -q -0 b.zip more.txt mixed.dat && "
                "zip -q -0 -P pw c.zip noise.bin && cp prose.txt d.zip")
                .status,
            0);
  std::uint64_t before = 0;
  for (const char* n : {"a.zip", "b.zip", "c.zip", "d.zip"}) before += read_file(t / n).size();
  RunResult dry = run(t.path(), rezip() + " -n a b c d");
  RunResult real = run(t.path(), rezip() + " a b c d");
  EXPECT_EQ(real.status, 1) << "d.zip is no archive";
  EXPECT_NE(real.err.find("rezip: d.zip: "), std::string::npos) << real.err;
  std::uint64_t after = 0;
  for (const char* n : {"a.zip", "b.zip", "c.zip", "d.zip"}) after += read_file(t / n).size();
  ASSERT_LT(after, before);
  char percent[32];
  std::snprintf(percent, sizeof percent, "%.1f%%",
                100.0 * static_cast<double>(before - after) / before);
  std::string figures = " recompressed, 1 left as they were, 1 failed; " + std::to_string(before) +
                        " -> " + std::to_string(after) + " bytes (saved " +
                        std::to_string(before - after) + ", " + percent + ")\n";
  EXPECT_NE(real.out.find("\n4 archives: 2" + figures), std::string::npos) << real.out;
  EXPECT_NE(dry.out.find("\n4 archives: 2 would be" + figures), std::string::npos) << dry.out;
  EXPECT_EQ(dry.status, 1);
}

// A member whose extra field ends in a damaged block (one that runs past
// the end, or bytes too few for a block) is written with its well-formed
// blocks only, in both headers; the peers then read the archive cleanly.
TEST_F(RezipProgram, OnlyWellFormedExtraBlocksAreWritten) {
  TempFolder t;
  make_inputs(t);
  const char* script = R"PY(
import struct, sys, zipfile
ut = struct.pack('<HHBI', 0x5455, 5, 1, 1600000000)
with zipfile.ZipFile('bad.zip', 'w') as z:
    for name, tail in (('prose.txt', b'A3f'), ('more.txt', b'')):
        info = zipfile.ZipInfo(name, (2020, 1, 2, 3, 4, 6))
        info.extra = ut + tail
        z.writestr(info, open(name, 'rb').read())
print(ut.hex())
)PY";
  write_file(t / "make.py", script);
  RunResult made = run(t.path(), "python3 make.py");
  ASSERT_EQ(made.status, 0) << made.err;
  std::string ut_hex = made.out.substr(0, made.out.find('\n'));

  RunResult r = run(t.path(), rezip() + " -v bad.zip");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("bad.zip: recompressed"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\n  prose.txt: Stored 60000 -> Implode "), std::string::npos) << r.out;
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 3) << r.out;
  for (const char* name : {"prose.txt", "more.txt"}) {
    std::size_t line = r.out.find(std::string("  ") + name + ":");
    ASSERT_NE(line, std::string::npos) << r.out;
    EXPECT_NE(r.out.find("(damaged extra field left out)\n", line), std::string::npos) << r.out;
  }

  std::string error;
  auto file = ziplib::RandomAccessFile::open(t / "bad.zip", &error);
  ASSERT_TRUE(file) << error;
  ziplib::DirectoryResult dir = ziplib::read_central_directory(*file);
  ASSERT_TRUE(dir.ok()) << dir.error;
  ASSERT_EQ(dir.archive.entries.size(), 2u);
  auto hex = [](const std::vector<std::uint8_t>& b) {
    std::string out;
    char two[3];
    for (std::uint8_t c : b) std::snprintf(two, sizeof two, "%02x", c), out += two;
    return out;
  };
  for (const ziplib::ZipEntry& e : dir.archive.entries) {
    SCOPED_TRACE(e.name);
    EXPECT_EQ(hex(e.extra), ut_hex);
    ziplib::LocalHeaderResult local = ziplib::read_local_header(*file, dir.archive, e);
    ASSERT_TRUE(local.ok()) << local.error;
    EXPECT_EQ(hex(local.header.extra), ut_hex);
  }
  EXPECT_EQ(peers_check(t / "bad.zip"), "");
  RunResult u = run(t.path(), "unzip -t bad.zip");
  EXPECT_EQ(u.out.find("warning"), std::string::npos) << u.out;
}

bool can_mount() { return geteuid() == 0 && run("/", "unshare -m true").status == 0; }

TEST_F(RezipProgram, ReadOnlyFolderLeavesTheOriginal) {
  if (!can_mount()) GTEST_SKIP() << "needs root and unshare -m for a read-only bind mount";
  TempFolder t;
  make_inputs(t);
  ASSERT_EQ(run(t.path(), "mkdir ro && zip -q -0 ro/a.zip prose.txt && cp ro/a.zip a.zip").status,
            0);
  std::string script =
      "mount --make-rprivate / && mount --bind ro ro && mount -o remount,bind,ro ro && { " +
      rezip() + " ro/a.zip; echo status=$?; }";
  RunResult r = run(t.path(), "unshare -m sh -c " + shell_quoted(script));
  if (r.out.find("status=") == std::string::npos)
    GTEST_SKIP() << "the machine refused the mount: " << r.err;
  EXPECT_NE(r.out.find("status=1"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("Read-only"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("ro/a.zip"), std::string::npos) << r.err;
  EXPECT_EQ(read_file(t / "ro/a.zip"), read_file(t / "a.zip"));
  EXPECT_EQ(list_folder(t / "ro"), std::vector<std::string>{"a.zip"});
}

// Through a symbolic link in a folder that cannot be written to an archive
// in one that can (here the only writable folder of the test's: a
// read-only bind mount over the rest), with a budget so small that every
// member goes through the streaming encoder and its scratch files: they
// are made beside the archive that is replaced, never beside the link.
TEST_F(RezipProgram, ScratchFilesGoBesideTheArchiveALinkLeadsTo) {
  if (!can_mount()) GTEST_SKIP() << "needs root and unshare -m for a read-only bind mount";
  TempFolder t;
  make_inputs(t);
  ASSERT_EQ(run(t.path(),
                "mkdir links data && zip -q -0 data/a.zip prose.txt more.txt mixed.dat && "
                "cp data/a.zip orig.zip && ln -s ../data/a.zip links/a.zip")
                .status,
            0);
  const std::string top = shell_quoted(t.path());
  // data a mount of its own first, which the read-only one over the whole
  // folder takes along as it is.
  std::string script = "mount --make-rprivate / && mount --bind data data && mount --rbind " + top +
                       " " + top + " && mount -o remount,bind,ro " + top + " && cd " + top +
                       "/links && { REZIP_MEMORY_MB=1 " + rezip() + " a.zip; echo status=$?; }";
  RunResult r = run(t.path(), "unshare -m sh -c " + shell_quoted(script));
  if (r.out.find("status=") == std::string::npos)
    GTEST_SKIP() << "the machine refused the mount: " << r.err;
  EXPECT_NE(r.out.find("a.zip: recompressed"), std::string::npos) << r.out << r.err;
  EXPECT_NE(r.out.find("status=0"), std::string::npos) << r.out << r.err;
  EXPECT_LT(read_file(t / "data/a.zip").size(), read_file(t / "orig.zip").size());
  EXPECT_EQ(peers_check(t / "data/a.zip"), "");
  EXPECT_EQ(describe_archive(t / "data/a.zip"), describe_archive(t / "orig.zip"));
  EXPECT_EQ(list_folder(t / "data"), std::vector<std::string>{"a.zip"});
  EXPECT_EQ(list_folder(t / "links"), std::vector<std::string>{"a.zip"});
}

// What rezip promises holds in both modes, -m implode (the default) and
// -m deflate: the same scenes, each run once in each mode.
struct Mode {
  const char* name;
  const char* args;  // rezip's options for the mode
  // The killed runs: how many files go into the archive and how big, the
  // runs (REZIP_KILL_RUNS changes it) and the seed of their moments.
  int kill_files;
  std::size_t kill_size, kill_step;
  unsigned kill_seed_base;
  int kill_runs;
  unsigned kill_moments_seed;
};

// Shown by its name in the test's name and messages.
void PrintTo(const Mode& mode, std::ostream* os) { *os << mode.name; }

const Mode kModes[] = {
    {"implode", "", 12, 40000, 9000, 50, 20, 12345},
    {"deflate", " -m deflate", 6, 30000, 9000, 70, 10, 777},
};

class RezipInEachMode : public ::testing::TestWithParam<Mode> {
 protected:
  void SetUp() override {
    if (program("rezip").empty()) GTEST_SKIP() << "rezip was not built";
  }
  // rezip in this test's mode, as a shell word with the mode's options.
  std::string rezip_in_mode() const { return rezip() + GetParam().args; }
};

INSTANTIATE_TEST_SUITE_P(EveryMode, RezipInEachMode, ::testing::ValuesIn(kModes),
                         [](const ::testing::TestParamInfo<Mode>& info) {
                           return info.param.name;
                         });

// Archives that rezip must refuse, each with the words its message must
// hold; the file stays byte for byte as it was and no temporary file is left.
TEST_P(RezipInEachMode, BadArchivesAreLeftUntouchedWithAClearMessage) {
  TempFolder t;
  make_inputs(t);
  ASSERT_EQ(run(t.path(), "zip -q -0 good.zip prose.txt more.txt").status, 0);
  std::string good = read_file(t / "good.zip");
  struct Case {
    const char* name;
    std::string bytes;
    const char* says;
  };
  std::string crc_broken = good;
  crc_broken[crc_broken.find("archive") + 2] ^= 0x20;  // a byte inside the stored data
  std::string multi_disk = good;
  multi_disk[multi_disk.size() - 22 + 4] = 1;  // this disk's number in the end record
  multi_disk[multi_disk.size() - 22 + 6] = 1;
  Case cases[] = {
      {"crc.zip", crc_broken, "CRC"},
      {"truncated.zip", good.substr(0, good.size() / 2), "truncated.zip"},
      {"short.zip", good.substr(0, good.size() - 10), "short.zip"},
      {"text.zip", prose(5000, 9), "text.zip"},
      {"empty.zip", "", "empty.zip"},
      {"disks.zip", multi_disk, "disk"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(t / c.name, c.bytes);
    RunResult r = run(t.path(), rezip_in_mode() + " " + c.name);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.err.find(c.name), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_EQ(read_file(t / c.name), c.bytes);
  }
  // One bad archive does not stop the others: every SPEC is handled.
  RunResult both = run(t.path(), rezip_in_mode() + " crc.zip good.zip");
  EXPECT_NE(both.status, 0);
  EXPECT_NE(both.out.find("good.zip: recompressed"), std::string::npos) << both.out;
  for (const std::string& n : list_folder(t.path()))
    EXPECT_EQ(n.find(".tmp"), std::string::npos) << n;
}

TEST_P(RezipInEachMode, FullDiskLeavesTheOriginal) {
  if (!can_mount()) GTEST_SKIP() << "needs root and unshare -m for a small tmpfs";
  TempFolder t;
  make_inputs(t);
  ASSERT_EQ(run(t.path(), "zip -q -0 a.zip prose.txt more.txt mixed.dat").status, 0);
  std::string original = read_file(t / "a.zip");
  // Room for the archive and a few pages more, not for a second copy.
  std::size_t kib = original.size() / 1024 + 12;
  std::string script =
      "mount --make-rprivate / && mkdir disk && mount -t tmpfs -o size=" + std::to_string(kib) +
      "k tmpfs disk && cp a.zip disk/ && { " + rezip_in_mode() +
      " disk/a.zip; echo status=$?; cmp -s a.zip disk/a.zip && echo same; ls -A disk; }";
  RunResult r = run(t.path(), "unshare -m sh -c " + shell_quoted(script));
  if (r.out.find("status=") == std::string::npos)
    GTEST_SKIP() << "the machine refused the mount: " << r.err;
  EXPECT_NE(r.out.find("status=1"), std::string::npos) << r.out << r.err;
  EXPECT_NE(r.out.find("same"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("a.zip\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find(".tmp"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("No space left"), std::string::npos) << r.err;
}

// SIGKILL at random moments while rezip works: afterwards the archive is
// the original or exactly the new archive of an uninterrupted run (rezip's
// output does not depend on timing), never anything else.
TEST_P(RezipInEachMode, KilledAtAnyMomentLeavesOldOrNewArchive) {
  const Mode& mode = GetParam();
  int runs = mode.kill_runs;
  if (const char* env = std::getenv("REZIP_KILL_RUNS")) runs = std::max(1, std::atoi(env));
  TempFolder t;
  std::string names;
  for (int i = 0; i < mode.kill_files; ++i) {
    std::string n = "f" + std::to_string(i) + ".txt";
    write_file(t / n,
               prose((mode.kill_size + mode.kill_step * i) / kSlowdown, mode.kill_seed_base + i));
    names += " " + n;
  }
  ASSERT_EQ(run(t.path(), "zip -q -0 orig.zip" + names + " && cp orig.zip done.zip").status, 0);
  std::string original = read_file(t / "orig.zip");
  // Starts rezip on DIR/a.zip the way the killed runs do, without a shell.
  std::vector<std::string> argv = {program("rezip")};
  if (std::string(mode.name) == "deflate") argv.insert(argv.end(), {"-m", "deflate"});
  argv.push_back("a.zip");
  const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(null, 0);
  auto start_rezip = [&](const std::string& dir) {
    tools_testing::RunOptions options;
    options.cwd = dir;
    options.output_fd = null;
    options.error_fd = null;
    return std::make_unique<tools_testing::RunningProgram>(argv, options);
  };
  // How long a whole run takes: the middle one of three.
  std::vector<double> times;
  for (int i = 0; i < 3; ++i) {
    std::string dir = t / ("t" + std::to_string(i));
    ASSERT_EQ(run(t.path(),
                  "mkdir " + shell_quoted(dir) + " && cp orig.zip " + shell_quoted(dir) + "/a.zip")
                  .status,
              0);
    auto start = std::chrono::steady_clock::now();
    auto whole = start_rezip(dir);
    ASSERT_TRUE(whole->started());
    tools_testing::ProgramResult ended = whole->wait();
    ASSERT_TRUE(ended.signal == 0 && ended.exit_code == 0);
    times.push_back(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    ASSERT_EQ(
        run(t.path(), "cp " + shell_quoted(dir) + "/a.zip done.zip && rm -rf " + shell_quoted(dir))
            .status,
        0);
  }
  std::sort(times.begin(), times.end());
  double full = times[1];
  std::string finished = read_file(t / "done.zip");
  ASSERT_LT(finished.size(), original.size());
  ASSERT_EQ(peers_check(t / "done.zip"), "");

  std::mt19937 rng(mode.kill_moments_seed);
  int saw_old = 0, saw_new = 0;
  for (int i = 0; i < runs; ++i) {
    std::string dir = t / ("k" + std::to_string(i));
    ASSERT_EQ(run(t.path(),
                  "mkdir " + shell_quoted(dir) + " && cp orig.zip " + shell_quoted(dir) + "/a.zip")
                  .status,
              0);
    auto killed = start_rezip(dir);
    ASSERT_TRUE(killed->started());
    // Mostly while it works, some of the time around its very end.
    std::uniform_real_distribution<double> when(0.0, full * 1.1);
    std::this_thread::sleep_for(std::chrono::duration<double>(when(rng)));
    kill(static_cast<pid_t>(killed->pid()), SIGKILL);
    killed->wait();
    std::string now = read_file(dir + "/a.zip");
    if (now == original)
      ++saw_old;
    else if (now == finished)
      ++saw_new;
    else
      ADD_FAILURE() << "run " << i << ": the archive is neither the old nor the new one ("
                    << now.size() << " bytes)";
    // A killed run may leave its temporary file behind (nothing can remove
    // it); the next run must still work and give the same archive.
    RunResult again = run(dir, rezip_in_mode() + " a.zip");
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(read_file(dir + "/a.zip"), finished);
    run(t.path(), "rm -rf " + shell_quoted(dir));
  }
  std::printf("%d runs: %d left the original, %d the new archive\n", runs, saw_old, saw_new);
  close(null);
}

// On a terminal, a progress line shows on standard error while an archive
// is worked on, and is wiped before the archive's line. The delay before it
// shows is set to nothing, so that the test holds however fast the machine.
TEST_F(RezipProgram, ProgressOnATerminalIsWipedBeforeTheLine) {
  if (run("/", "command -v script").status != 0)
    GTEST_SKIP() << "script (util-linux) is not installed";
  TempFolder t;
  write_file(t / "big.txt", prose(4000000 / kSlowdown, 77));
  ASSERT_EQ(run(t.path(), "zip -q -0 a.zip big.txt && cp a.zip b.zip").status, 0);
  RunResult tty = run(
      t.path(), "REZIP_THREADS=1 script -qec " +
                    shell_quoted("REZIP_PROGRESS_DELAY_MS=0 " + rezip() + " a.zip") + " /dev/null");
  std::size_t line = tty.out.find("a.zip: recompressed");
  ASSERT_NE(line, std::string::npos) << tty.out;
  std::size_t percent = tty.out.find('%');
  ASSERT_NE(percent, std::string::npos) << "no progress shown: " << tty.out;
  EXPECT_LT(percent, line);
  EXPECT_EQ(tty.out[line - 1], '\r') << "the progress line must be wiped first";
  // Not on a terminal: nothing but the archive's line.
  RunResult plain =
      run(t.path(), "REZIP_THREADS=1 REZIP_PROGRESS_DELAY_MS=0 " + rezip() + " b.zip");
  EXPECT_EQ(plain.err, "");
  EXPECT_EQ(plain.out.find('%'), std::string::npos) << plain.out;
}

// Names that a shell would split or expand reach rezip whole through VELDOR,
// which quotes each name for /bin/sh, and are recompressed.
TEST_F(RezipProgram, AwkwardNamesThroughVeldor) {
  if (program("veldor").empty() || program("pkunzip").empty())
    GTEST_SKIP() << "veldor or pkunzip was not built";
  TempFolder t;
  make_inputs(t);
  const std::vector<std::string> names = {"a b.zip",  "it's.zip", "x;y.zip",  "$HOME.zip",
                                          "`id`.zip", "q\"q.zip", "n\nl.zip", "a&b.zip"};
  for (const std::string& n : names)
    ASSERT_EQ(run(t.path(), "zip -q -0 " + shell_quoted(n) + " prose.txt").status, 0) << n;
  std::string original = read_file(t / names[0]);
  RunResult r =
      run(t.path(), "PATH=" + shell_quoted(tools_testing::program_folder()) + ":$PATH veldor '*'");
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  for (const std::string& n : names) {
    SCOPED_TRACE(n);
    std::string now = read_file(t / n);
    EXPECT_LT(now.size(), original.size()) << r.out << r.err;
    EXPECT_EQ(peers_check(t / n), "");
  }
  // Nothing else appeared: no file named after a piece of a name.
  std::vector<std::string> expected = {"empty",     "mixed.dat", "more.txt",
                                       "noise.bin", "one",       "prose.txt"};
  expected.insert(expected.end(), names.begin(), names.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(list_folder(t.path()), expected);
}

}  // namespace
}  // namespace rezip_test
