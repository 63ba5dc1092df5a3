// rezip -m deflate: the option's forms, and what rezip promises in the
// Deflate mode too: everything kept, the peers accept the result, a second
// run changes nothing, and a damaged archive, a full disk or a kill at any
// moment never lose the archive.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "rezip/tests/rezip_test_support.h"

namespace rezip_test {
namespace {

// Runs the built rezip as a child process on archives that Info-ZIP zip has just made in a
// TempFolder, and judges it by exit status, printed text and the archive's bytes afterwards.
// Expected bytes are read before rezip starts, because a successful run replaces the archive under
// its own name. Most runs go through the shell with the quoted path from this helper. The kill
// test forks and executes the plain path instead, since it needs the process id of rezip itself.
std::string rezip() { return shell_quoted(program("rezip")); }

TEST(RezipDeflateMode, TheOptionsForms) {
  TempFolder t;
  write_file(t / "t.txt", prose(40000, 3));
  ASSERT_EQ(run(t.path(), "zip -q -9 base.zip t.txt").status, 0);
  struct Case {
    const char* args;
    int status;
    const char* says;  // on standard output (status 0) or standard error
  } cases[] = {
      {"-v -m deflate", 0, "t.txt: Deflate"},
      {"-v -mdeflate", 0, "t.txt: Deflate"},
      {"-v -m implode,deflate", 0, "t.txt: Deflate"},
      {"-v -m deflate,implode", 0, "t.txt: Deflate"},
      {"-v -m implode", 0, "t.txt: Deflate"},  // Implode does not beat zip -9 here
      {"-m lzma", 2, "-m: unknown method \"lzma\""},
      {"-m deflate,deflate", 2, "given twice"},
      {"-m", 2, "-m: unknown method \"a.zip\""},  // the value is the next word, whatever it is
      {"-mlzma", 2, "unknown option -mlzma"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    // A fresh copy per case: a run that succeeds may rewrite a.zip, and the next case would then
    // start from an archive that is already recompressed.
    ASSERT_EQ(run(t.path(), "cp base.zip a.zip").status, 0);
    RunResult r = run(t.path(), rezip() + " " + c.args + " a.zip");
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE((c.status == 0 ? r.out : r.err).find(c.says), std::string::npos) << r.out << r.err;
    // A usage error must be found before the archive is touched.
    if (c.status != 0) {
      EXPECT_EQ(read_file(t / "a.zip"), read_file(t / "base.zip"));
    }
  }
}

// Archives of Info-ZIP zip -9 (comments, extra fields; Zip64 records with
// -fz) and a fixture.
TEST(RezipDeflateMode, KeepsEverythingAndTheSecondRunChangesNothing) {
  TempFolder t;
  write_file(t / "a.txt", prose(120000, 5));
  write_file(t / "b.txt", prose(9000, 6));
  write_file(t / "n.bin", noise(4000, 7));
  // zip reads the member comment (-c) and the archive comment (-z) from standard input, hence the
  // printf pipes. The && chain makes the status nonzero if any zip call fails.
  ASSERT_EQ(run(t.path(), "zip -q -9 z.zip a.txt b.txt n.bin && printf 'm\\n' | zip -q -c z.zip b.txt && "
                          "printf 'the archive\\n' | zip -q -z z.zip && zip -q -9 -fz z64.zip a.txt b.txt n.bin")
                .status,
            0);
  std::vector<std::string> names = {"z.zip", "z64.zip"};
  const std::string fixture = std::string(TOOLS_FIXTURES_DIR) + "/defacto2-server/PKZ110EI.ZIP";
  if (exists(fixture)) {
    ASSERT_EQ(run(t.path(), "cp " + shell_quoted(fixture) + " pk.zip").status, 0);
    names.push_back("pk.zip");
  }
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    const std::string before = describe_archive(t / name);
    RunResult r = run(t.path(), rezip() + " -m deflate " + name);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(name + ": recompressed"), std::string::npos) << r.out;
    EXPECT_EQ(peers_check(t / name), "");
    EXPECT_EQ(describe_archive(t / name), before);
    const std::string once = read_file(t / name);
    RunResult again = run(t.path(), rezip() + " -m deflate " + name);
    EXPECT_EQ(again.status, 0);
    EXPECT_NE(again.out.find("left as it is, nothing smaller"), std::string::npos) << again.out;
    EXPECT_EQ(read_file(t / name), once);
  }
}

TEST(RezipDeflateMode, ADamagedArchiveIsLeftAsItIs) {
  TempFolder t;
  write_file(t / "a.txt", prose(30000, 8));
  // Stored, not deflated, so the changed byte is plain file content: there is no decoder to trip
  // over it, and only the CRC check can notice.
  ASSERT_EQ(run(t.path(), "zip -q -0 good.zip a.txt").status, 0);
  std::string bad = read_file(t / "good.zip");
  bad[bad.size() / 2] ^= 0x20;  // inside the stored data
  write_file(t / "bad.zip", bad);
  RunResult r = run(t.path(), rezip() + " -m deflate bad.zip");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("CRC"), std::string::npos) << r.err;
  EXPECT_EQ(read_file(t / "bad.zip"), bad);
  for (const std::string& n : list_folder(t.path())) EXPECT_EQ(n.find(".tmp"), std::string::npos) << n;
}

TEST(RezipDeflateMode, FullDiskLeavesTheOriginal) {
  if (geteuid() != 0 || run("/", "unshare -m true").status != 0)
    GTEST_SKIP() << "needs root and unshare -m for a small tmpfs";
  TempFolder t;
  write_file(t / "a.txt", prose(200000, 9));
  ASSERT_EQ(run(t.path(), "zip -q -0 a.zip a.txt").status, 0);
  std::string original = read_file(t / "a.zip");
  // Room for the original and about 12 KiB more, too little for a second archive beside it. An
  // archive of 200200 bytes gives 195 + 12 = 207 KiB.
  std::size_t kib = original.size() / 1024 + 12;
  // The tmpfs is mounted in a mount namespace of its own, so it goes away with the shell. The
  // semicolons after rezip let cmp and ls run even when it fails, and $? has to be echoed before
  // another command replaces it.
  std::string script = "mount --make-rprivate / && mkdir disk && mount -t tmpfs -o size=" + std::to_string(kib) +
                       "k tmpfs disk && cp a.zip disk/ && { " + rezip() +
                       " -m deflate disk/a.zip; echo status=$?; cmp -s a.zip disk/a.zip && echo same; ls -A disk; }";
  RunResult r = run(t.path(), "unshare -m sh -c " + shell_quoted(script));
  // "status=" is printed only once mkdir, mount and cp have all succeeded, so its absence means
  // rezip was not started.
  if (r.out.find("status=") == std::string::npos) GTEST_SKIP() << "the machine refused the mount: " << r.err;
  EXPECT_NE(r.out.find("status=1"), std::string::npos) << r.out << r.err;
  EXPECT_NE(r.out.find("same"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find(".tmp"), std::string::npos) << r.out;
}

// SIGKILL at random moments: the archive is the original or exactly the
// new one of an uninterrupted run.
TEST(RezipDeflateMode, KilledAtAnyMomentLeavesOldOrNewArchive) {
  TempFolder t;
  std::string names;
  for (int i = 0; i < 6; ++i) {
    std::string n = "f" + std::to_string(i) + ".txt";
    write_file(t / n, prose((30000 + 9000 * i) / kSlowdown, 70 + i));
    names += " " + n;
  }
  ASSERT_EQ(run(t.path(), "zip -q -0 orig.zip" + names).status, 0);
  const std::string original = read_file(t / "orig.zip");
  const std::string binary = program("rezip");
  // Returns the id of rezip itself, with no shell between, so that SIGKILL ends the program and
  // not merely its parent. The child leaves by _exit, which skips the exit handlers and stdio
  // buffers inherited from the test process.
  auto start_rezip = [&binary](const std::string& dir) {
    pid_t pid = fork();
    if (pid == 0) {
      if (chdir(dir.c_str()) != 0) _exit(126);
      int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      dup2(null, 2);
      execl(binary.c_str(), "rezip", "-m", "deflate", "a.zip", static_cast<char*>(nullptr));
      _exit(127);
    }
    return pid;
  };
  std::string dir0 = t / "full";
  ASSERT_EQ(run(t.path(), "mkdir full && cp orig.zip full/a.zip").status, 0);
  // The time of one whole run, process start included, sets the range from which the kill delays
  // are drawn.
  auto start = std::chrono::steady_clock::now();
  pid_t pid = start_rezip(dir0);
  ASSERT_GT(pid, 0);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const double full = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const std::string finished = read_file(dir0 + "/a.zip");
  // Old and new must differ, or the comparison after a kill would prove nothing.
  ASSERT_LT(finished.size(), original.size());
  // The fixed seed repeats the same fractions on each run of the test; the delays still scale with
  // the measured time.
  std::mt19937 rng(777);
  for (int i = 0; i < 10; ++i) {
    std::string dir = t / ("k" + std::to_string(i));
    ASSERT_EQ(run(t.path(), "mkdir " + shell_quoted(dir) + " && cp orig.zip " + shell_quoted(dir) + "/a.zip").status,
              0);
    pid = start_rezip(dir);
    // Must come before the kill: a failed fork gives -1, and kill(-1, SIGKILL) would signal every
    // process the test is permitted to signal.
    ASSERT_GT(pid, 0);
    // Goes a tenth past the measured time, so some kills may come after the end: with a full run
    // of 0.50 s, delays reach 0.55 s. A child that has already ended keeps its id until waitpid,
    // so a late kill does no harm.
    std::uniform_real_distribution<double> when(0.0, full * 1.1);
    std::this_thread::sleep_for(std::chrono::duration<double>(when(rng)));
    kill(pid, SIGKILL);
    // Waits until the process is really gone, so nothing can still write to the archive while it
    // is read.
    waitpid(pid, &status, 0);
    std::string now = read_file(dir + "/a.zip");
    EXPECT_TRUE(now == original || now == finished) << "run " << i << ": neither the old nor the new archive";
    // Whatever the kill left in the folder must not hinder a later run, which has to arrive at the
    // same bytes from either archive: the old one is recompressed, the new one stays unchanged.
    RunResult again = run(dir, rezip() + " -m deflate a.zip");
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(read_file(dir + "/a.zip"), finished);
  }
}

}  // namespace
}  // namespace rezip_test
