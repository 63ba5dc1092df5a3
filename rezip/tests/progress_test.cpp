// rezip's progress line on a terminal (script(1) gives it a pseudo-terminal)
// moves while one large member is worked on, in each mode and on one thread
// or several: the encoders count their segments as they go, and the check
// counts what it decodes. REZIP_PROGRESS_INTERVAL_MS=0 redraws the line at
// every step, so that what the test sees does not hang on the machine's
// speed.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>

#include "rezip/tests/rezip_test_support.h"

namespace rezip_test {
namespace {

// The percentages the line showed, in its recompressing and checking steps.
struct Shown {
  std::set<unsigned> working, checking;
  bool rate = false;  // a rate and a time left appeared
};

Shown percentages(const std::string& terminal) {
  Shown shown;
  static const std::regex line(
      "a\\.zip: (checking )?([0-9]+)%, [0-9.]+ of [0-9.]+ [kMG]B(, [0-9.]+ [kMG]B/s, [0-9:]+ "
      "left)?");
  for (auto it = std::sregex_iterator(terminal.begin(), terminal.end(), line);
       it != std::sregex_iterator(); ++it) {
    const std::smatch& m = *it;
    (m[1].matched ? shown.checking : shown.working).insert(std::stoul(m[2]));
    if (m[3].matched) shown.rate = true;
  }
  return shown;
}

class RezipProgress : public ::testing::Test {
 protected:
  void SetUp() override {
    if (run("/", "command -v script").status != 0)
      GTEST_SKIP() << "script (util-linux) is not installed";
  }
};

TEST_F(RezipProgress, TheLineMovesWithinOneLargeMember) {
  // A member of several segments (a megabyte each, whatever the build),
  // counted one segment or one group of them at a time.
  struct Case {
    const char* what;
    const char* environment;  // a small REZIP_MEMORY_MB sends it to the streaming encoders
    const char* options;
    std::size_t size;
  } cases[] = {
      {"Implode, streaming, one thread", "REZIP_THREADS=1 REZIP_MEMORY_MB=8", "", 6'000'000},
      // Room for four segments at once: three groups on each reading.
      {"Implode, streaming, four threads", "REZIP_THREADS=4 REZIP_MEMORY_MB=256", "", 12'000'000},
      // Given the whole member in one piece, the encoder still counts.
      {"Deflate, in memory, one thread", "REZIP_THREADS=1", "-m deflate", 3'000'000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder t;
    write_file(t / "big.txt", prose(c.size, 5));
    ASSERT_EQ(run(t.path(), "zip -q -0 a.zip big.txt").status, 0);
    const std::string command = std::string(c.environment) +
                                " REZIP_PROGRESS_DELAY_MS=0 REZIP_PROGRESS_INTERVAL_MS=0 " +
                                rezip() + " " + c.options + " a.zip";
    RunResult tty = run(t.path(), "script -qec " + shell_quoted(command) + " /dev/null");
    ASSERT_NE(tty.out.find("a.zip: recompressed"), std::string::npos) << tty.out;
    Shown shown = percentages(tty.out);
    // Segments of a megabyte, each counted as it is done (Implode's two
    // readings each half the member's share).
    EXPECT_GE(shown.working.size(), 4u) << tty.out;
    EXPECT_TRUE(shown.working.count(0)) << tty.out;
    EXPECT_GE(shown.checking.size(), 3u) << "the check moves too:\n" << tty.out;
    EXPECT_TRUE(shown.rate) << "no rate and time left:\n" << tty.out;
  }
}

// Not on a terminal, nothing of the line: standard error stays empty even
// with the line asked for at every step.
TEST_F(RezipProgress, NothingOfItGoesToAPipe) {
  TempFolder t;
  write_file(t / "big.txt", prose(3'000'000 / kSlowdown, 6));
  ASSERT_EQ(run(t.path(), "zip -q -0 a.zip big.txt").status, 0);
  RunResult r = run(t.path(),
                    "REZIP_THREADS=1 REZIP_MEMORY_MB=8 REZIP_PROGRESS_DELAY_MS=0 "
                    "REZIP_PROGRESS_INTERVAL_MS=0 " +
                        rezip() + " a.zip 2>&1");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.find('%'), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find('\r'), std::string::npos) << r.out;
}

}  // namespace
}  // namespace rezip_test
