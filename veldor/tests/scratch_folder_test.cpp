// The run's private folder for the short-name index, end to end over the
// stand-in programs (end_to_end_fixture.h): named to every command veldor
// runs, open to its owner alone, and gone when the run ends, however it
// ends; a run without it works as before.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "veldor/tests/end_to_end_fixture.h"
#include "veldor/tests/process_support.h"

namespace veldor::testing {
namespace {

class ScratchFolder : public EndToEnd {
 protected:
  void SetUp() override {
    EndToEnd::SetUp();
    ASSERT_EQ(mkdir((dir / "tmp").c_str(), 0755), 0);
    // The lister reports what it was given and makes the index, as
    // pkunzip does; rezip reports what it was given.
    hook("in-lister.sh",
         "printf '%s\\n' \"${VELDOR_SHORT_NAMES-unset}\" >> \"$VELDOR_TEST_DIR/seen.txt\"\n"
         "if [ -n \"$VELDOR_SHORT_NAMES\" ]; then\n"
         "  stat -c '%a' \"${VELDOR_SHORT_NAMES%/*}\" >> \"$VELDOR_TEST_DIR/seen.txt\"\n"
         "  printf 'index' > \"$VELDOR_SHORT_NAMES\"\n"
         "fi\n");
    hook("in-rezip.sh",
         "printf '%s\\n' \"${VELDOR_SHORT_NAMES-unset}\" >> \"$VELDOR_TEST_DIR/seen.txt\"\n");
  }

  ProcessResult run_with(const std::string& tmpdir, const std::vector<std::string>& extra = {}) {
    std::vector<std::string> e = env();
    e.push_back("TMPDIR=" + tmpdir);
    e.insert(e.end(), extra.begin(), extra.end());
    return run({"*"}, e);
  }

  std::vector<std::string> left_in_tmp() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir / "tmp"))
      names.push_back(entry.path().filename().string());
    return names;
  }
};

TEST_F(ScratchFolder, NamedToEveryCommandPrivateAndGoneAfterTheRun) {
  listing(section("A.ZIP", "Shrunk") + section("C.ZIP", "Stored"));
  // A value from the caller's environment is not what the commands get.
  ProcessResult r = run_with(dir / "tmp", {"VELDOR_SHORT_NAMES=/elsewhere/short-names"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, banner + working + reading + "A" + sp(13) + "C" + sp(13) +
                       "\r\n 2 Files need to be recompressed\r\nA\r\nrezip ran\nC\r\nrezip ran\n")
      << "the screen is as without the folder";
  const std::string seen = log("seen.txt");
  const std::string prefix = dir / "tmp/veldor-";
  ASSERT_EQ(seen.compare(0, prefix.size(), prefix), 0) << seen;
  const std::string index = seen.substr(0, seen.find('\n'));
  ASSERT_TRUE(index.ends_with("/short-names")) << seen;
  EXPECT_EQ(seen, index + "\n700\n" + index + "\n" + index + "\n");
  EXPECT_EQ(left_in_tmp(), std::vector<std::string>{}) << "the folder and the index are gone";
}

TEST_F(ScratchFolder, GoneAfterAnErrorReport) {
  listing(section("A.ZIP", "Stored"));
  hook("after-rezip.sh", "rm -f 123.123\n");  // error 53 at the listing's delete
  ProcessResult r = run_with(dir / "tmp");
  EXPECT_EQ(r.exit_code, 53);
  EXPECT_NE(log("seen.txt"), "unset\nunset\n");
  EXPECT_EQ(left_in_tmp(), std::vector<std::string>{});
}

TEST_F(ScratchFolder, GoneWhenASignalEndsTheRun) {
  listing(section("A.ZIP", "Stored") + section("B.ZIP", "Stored"));
  // The interpreter's parent is veldor, which waits for the first rezip.
  hook("before-rezip.sh", "kill -TERM $PPID\n");
  ProcessResult r = run_with(dir / "tmp");
  EXPECT_EQ(r.signal, SIGTERM) << r.out;
  EXPECT_EQ(log("rezip.log"), "1:<A*>\n") << "the child ends as it would";
  EXPECT_EQ(left_in_tmp(), std::vector<std::string>{});
}

TEST_F(ScratchFolder, WithoutAFolderTheRunGoesOnAsBefore) {
  listing(section("A.ZIP", "Shrunk"));
  ProcessResult r = run_with(dir / "missing");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, banner + working + reading + "A" + sp(13) +
                       "\r\n 1 Files need to be recompressed\r\nA\r\nrezip ran\n");
  EXPECT_EQ(log("seen.txt"), "unset\nunset\n");
  EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
}

}  // namespace
}  // namespace veldor::testing
