// rezip on split and spanned sets: whichever segment it is given, it leaves
// every segment as it is and says why, as for other archives it keeps; and
// veldor's pass over a folder with a set among other archives changes no
// segment.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "rezip/tests/rezip_test_support.h"
#include "tests/program_folder.h"

namespace rezip_test {
namespace {

// Every file in the folder (not below it) with its bytes.
std::map<std::string, std::string> files_in(const TempFolder& t, const std::string& folder) {
  std::map<std::string, std::string> out;
  for (const auto& entry : std::filesystem::directory_iterator(t / folder))
    if (entry.is_regular_file())
      out[entry.path().filename().string()] = read_file(entry.path().string());
  return out;
}

// A spanned set SET.z01 ... SET.zip of three segments and a raw split
// RAW.zip.001 ... of the same text, stored so that rezip would shrink it.
void make_sets(const TempFolder& t, const std::string& folder) {
  write_file(t / "text.txt", prose(150000, 5));
  ASSERT_EQ(run(t.path(), "mkdir -p " + folder + " && zip -q -X -0 -s 64k " + folder +
                              "/SET.zip text.txt && zip -q -X -0 whole.zip text.txt && "
                              "split -b 60000 -d -a 3 --numeric-suffixes=1 whole.zip " +
                              folder + "/RAW.zip.")
                .status,
            0);
}

TEST(RezipSplitSets, EverySegmentIsKeptAsItIsWithTheReason) {
  TempFolder t;
  make_sets(t, "sets");
  const std::map<std::string, std::string> before = files_in(t, "sets");
  ASSERT_EQ(before.size(), 6u);  // SET.z01 SET.z02 SET.zip RAW.zip.001 .002 .003
  for (const auto& [name, bytes] : before) {
    SCOPED_TRACE(name);
    for (const char* args : {"", "-v ", "-m deflate "}) {
      RunResult r = run(t / "sets", rezip() + " " + args + shell_quoted(name));
      EXPECT_EQ(r.status, 0) << args << r.out << r.err;
      EXPECT_NE(r.out.find(name + ": left as it is, split archive: kept as it is"),
                std::string::npos)
          << args << r.out;
      EXPECT_EQ(r.err, "") << args;
    }
    EXPECT_EQ(files_in(t, "sets"), before);
  }
  // As veldor's pass names it: the set's .zip.
  RunResult r = run(t / "sets", rezip() + " SET*");
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("SET.zip: left as it is, split archive: kept as it is"), std::string::npos)
      << r.out;
  EXPECT_EQ(files_in(t, "sets"), before);
}

TEST(RezipSplitSets, VeldorsPassChangesNoSegment) {
  if (program("veldor").empty() || program("pkunzip").empty())
    GTEST_SKIP() << "veldor or pkunzip was not built";
  TempFolder t;
  make_sets(t, "work");
  ASSERT_EQ(run(t.path(), "zip -q -X -0 work/plain.zip text.txt").status, 0);
  std::map<std::string, std::string> before = files_in(t, "work");
  before.erase("plain.zip");
  const std::string path = "PATH=" + shell_quoted(tools_testing::program_folder()) + ":$PATH ";
  RunResult r = run(t / "work", path + "veldor '*'");
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("SET.zip: left as it is, split archive: kept as it is"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("plain.zip: recompressed"), std::string::npos) << r.out;
  std::map<std::string, std::string> after = files_in(t, "work");
  after.erase("plain.zip");
  after.erase("123.123");
  EXPECT_EQ(after, before);
}

}  // namespace
}  // namespace rezip_test
