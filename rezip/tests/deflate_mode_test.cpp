// rezip -m deflate: the option's forms, and what rezip promises in the
// Deflate mode too: everything kept, the peers accept the result, a second
// run changes nothing. (A damaged archive, a full disk and a kill at any
// moment are rezip_test.cpp's scenes, run in each mode.)
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rezip/tests/rezip_test_support.h"

namespace rezip_test {
namespace {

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
      {"-mlzma", 2, "-m: unknown method \"lzma\""},
      // Method names in any case; the value joined or not, also in a cluster.
      {"-v -m Deflate", 0, "t.txt: Deflate"},
      {"-vmDEFLATE", 0, "t.txt: Deflate"},
      {"-nm deflate", 0, "a.zip: would be recompressed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    ASSERT_EQ(run(t.path(), "cp base.zip a.zip").status, 0);
    RunResult r = run(t.path(), rezip() + " " + c.args + " a.zip");
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE((c.status == 0 ? r.out : r.err).find(c.says), std::string::npos) << r.out << r.err;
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
  ASSERT_EQ(
      run(t.path(),
          "zip -q -9 z.zip a.txt b.txt n.bin && printf 'm\\n' | zip -q -c z.zip b.txt && "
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

// Stored members that do not shrink, that repeat with periods of 2 and 257
// bytes, and noise whose literals shrink a little: the noise stays stored,
// the others are deflated (the repeats to a few bits per 258 bytes), and
// both peers accept the result.
TEST(RezipDeflateMode, NoiseStaysStoredAndRepeatsShrinkToTheirMatches) {
  TempFolder t;
  const std::size_t n = 300000;
  std::string ab, periodic;
  const std::string pattern = noise(257, 8);
  for (std::size_t i = 0; i < n; ++i) {
    ab += "ab"[i % 2];
    periodic += pattern[i % pattern.size()];
  }
  std::string skewed = noise(n, 9);
  for (std::size_t i = 0; i < n; i += 20) skewed[i] = '\0';
  write_file(t / "n.bin", noise(n, 7));
  write_file(t / "ab.txt", ab);
  write_file(t / "p.bin", periodic);
  write_file(t / "s.bin", skewed);
  ASSERT_EQ(run(t.path(), "zip -q -0 a.zip n.bin ab.txt p.bin s.bin").status, 0);
  RunResult r = run(t.path(), rezip() + " -v -m deflate a.zip");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("n.bin: Stored 300000 -> Stored 300000 (nothing smaller)"),
            std::string::npos)
      << r.out;
  // 258 bytes a match of 2 bits (9 at the distance 257), the first period
  // as literals of up to 10 bits, a code table of 64 bytes; the skewed
  // noise below its stored size.
  struct Case {
    const char* name;
    std::size_t most;
  } cases[] = {{"ab.txt", n / 258 * 2 / 8 + 64},
               {"p.bin", 257 * 10 / 8 + n / 258 * 9 / 8 + 64},
               {"s.bin", n - 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string line = std::string(c.name) + ": Stored 300000 -> Deflate ";
    std::size_t at = r.out.find(line);
    ASSERT_NE(at, std::string::npos) << r.out;
    EXPECT_LE(std::stoul(r.out.substr(at + line.size())), c.most);
  }
  EXPECT_EQ(peers_check(t / "a.zip"), "");
}

}  // namespace
}  // namespace rezip_test
