// REZIP_DRY_RUN: every run a dry run, for a caller that has no -n to pass
// on. `REZIP_DRY_RUN=1 veldor '*'` shows what veldor's run would make of
// each archive and leaves every one of them, and the folder, as it was.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "rezip/tests/rezip_test_support.h"
#include "tests/program_folder.h"

namespace rezip_test {
namespace {

// A folder like the demo's: deflated, stored and mixed archives, and one
// that is imploded already.
void make_demo_folder(TempFolder& t) {
  ASSERT_EQ(run(t.path(), "mkdir src").status, 0);
  write_file(t / "src/GPL3.TXT", prose(35000, 1));
  write_file(t / "src/APACHE.TXT", prose(11000, 2));
  write_file(t / "src/ARTISTIC.TXT", prose(6000, 3));
  write_file(t / "src/LS.BIN", noise(20000, 4) + prose(40000, 5));
  const char* zips =
      "cd src && zip -q -9 ../LICENSES.ZIP GPL3.TXT APACHE.TXT && zip -q -0 ../STORED.ZIP "
      "ARTISTIC.TXT && zip -q -9 ../tools.zip LS.BIN ARTISTIC.TXT && zip -q -0 ../OLDDOCS.ZIP "
      "GPL3.TXT ARTISTIC.TXT";
  ASSERT_EQ(run(t.path(), zips).status, 0);
  ASSERT_EQ(run(t.path(), rezip() + " OLDDOCS >/dev/null && rm -r src").status, 0);
}

std::map<std::string, std::string> contents(TempFolder& t) {
  std::map<std::string, std::string> files;
  for (const std::string& name : list_folder(t.path())) files[name] = read_file(t / name);
  return files;
}

TEST(RezipDryRun, VeldorsRunShowsWhatItWouldDoAndChangesNothing) {
  if (program("veldor").empty() || program("pkunzip").empty())
    GTEST_SKIP() << "veldor or pkunzip was not built";
  TempFolder t;
  make_demo_folder(t);
  const auto before = contents(t);
  const std::string path = "PATH=" + shell_quoted(tools_testing::program_folder()) + ":$PATH ";
  RunResult r = run(t.path(), path + "REZIP_DRY_RUN=1 veldor '*'");
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(contents(t), before) << "a dry run changed the folder:\n" << r.out << r.err;
  for (const char* name : {"LICENSES.ZIP: would be recompressed",
                           "STORED.ZIP: would be recompressed", "tools.zip: would be recompressed"})
    EXPECT_NE(r.out.find(name), std::string::npos) << name << "\n" << r.out;
  EXPECT_EQ(r.out.find(": recompressed"), std::string::npos) << r.out;
  // Without it (or with 0) the same run recompresses them.
  RunResult real = run(t.path(), path + "REZIP_DRY_RUN=0 veldor '*'");
  EXPECT_EQ(real.status, 0) << real.out << real.err;
  EXPECT_LT(read_file(t / "LICENSES.ZIP").size(), before.at("LICENSES.ZIP").size()) << real.out;
  EXPECT_EQ(read_file(t / "OLDDOCS.ZIP"), before.at("OLDDOCS.ZIP"));
}

// rezip itself: the environment entry gives the report of -n, the last
// line's "would be recompressed" included, and writes nothing.
TEST(RezipDryRun, TheEnvironmentEntryIsDashN) {
  TempFolder t;
  make_demo_folder(t);
  const auto before = contents(t);
  RunResult dash_n = run(t.path(), rezip() + " -n -v '*'");
  RunResult entry = run(t.path(), "REZIP_DRY_RUN=yes " + rezip() + " -v '*'");
  EXPECT_EQ(entry.status, 0) << entry.err;
  EXPECT_EQ(entry.out, dash_n.out);
  EXPECT_NE(entry.out.find("3 would be recompressed"), std::string::npos) << entry.out;
  EXPECT_EQ(contents(t), before);
}

}  // namespace
}  // namespace rezip_test
