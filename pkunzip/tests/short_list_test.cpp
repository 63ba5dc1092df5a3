// pkunzip -l, -1 and -z beside Info-ZIP's unzip -l, zipinfo -1 and unzip -z
// on the same archives, made by Info-ZIP zip: the same text, byte for byte.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pkunzip/tests/list_test_support.h"

namespace list_test {
namespace {

ProcessResult pkunzip(const std::vector<std::string>& args, const fs::path& cwd) {
  std::vector<std::string> argv = {pkunzip_binary()};
  argv.insert(argv.end(), args.begin(), args.end());
  return run(argv, cwd);
}

#define REQUIRE_TOOLS()                                \
  for (const char* tool : {"zip", "unzip", "zipinfo"}) \
    if (!have(tool)) GTEST_SKIP() << tool << " is not installed here";

TEST(ShortListing, AsUnzipAndZipinfoShowTheSameArchives) {
  REQUIRE_TOOLS();
  Folder dir;
  write_file(dir / "notes.txt", std::string(8893, 'n'));
  write_file(dir / "docs/guide one.txt", std::string(120, 'g'));
  write_file(dir / "docs/empty", "");
  write_file(dir / "comment.txt", "the comment\nline two\n");
  write_file(dir / "crlf.txt", "typed on DOS\r\nsecond\r\n");
  // Whole minutes, so that the DOS time and the extended timestamp agree.
  ASSERT_EQ(
      shell("touch -d '2024-01-31 12:05:00' notes.txt docs docs/* && "
            "zip -q -r plain.zip notes.txt docs && "
            "zip -q -r commented.zip docs notes.txt && zip -q -z commented.zip < comment.txt && "
            "zip -q dos.zip notes.txt && zip -q -z dos.zip < crlf.txt && "
            "zip -q -D stored.zip docs/empty",
            dir.path()),
      0);
  for (const char* archive : {"plain.zip", "commented.zip", "dos.zip", "stored.zip"}) {
    SCOPED_TRACE(archive);
    struct Pair {
      const char* ours;
      std::vector<std::string> theirs;
    } pairs[] = {
        {"-l", {"unzip", "-l", archive}},
        {"-1", {"zipinfo", "-1", archive}},
        {"-z", {"unzip", "-z", archive}},
    };
    for (const Pair& p : pairs) {
      SCOPED_TRACE(p.ours);
      ProcessResult mine = pkunzip({p.ours, archive}, dir.path());
      ProcessResult theirs = run(p.theirs, dir.path());
      ASSERT_EQ(theirs.exit_code, 0) << theirs.err;
      EXPECT_EQ(mine.exit_code, 0) << mine.err;
      EXPECT_EQ(mine.out, theirs.out);
      EXPECT_EQ(mine.err, "");
    }
  }
  // Over several archives, a blank line between two of them, as theirs.
  for (const char* option : {"-l", "-1", "-z"}) {
    SCOPED_TRACE(option);
    ProcessResult mine = pkunzip({option, "*"}, dir.path());
    ProcessResult theirs =
        run({std::string(option) == "-1" ? "zipinfo" : "unzip", option, "*.zip"}, dir.path());
    EXPECT_EQ(mine.exit_code, 0) << mine.err;
    EXPECT_EQ(mine.out, theirs.out);
  }
}

// What comes from the archive cannot move the cursor or end a line: control
// characters in names and in the comment are '?', the comment's own line
// breaks stay, and the listing's lines end in LF alone.
TEST(ShortListing, NamesAndCommentsAreMadeSafe) {
  REQUIRE_TOOLS();
  Folder dir;
  write_file(dir / "a", "a");
  ASSERT_EQ(shell("zip -q X.ZIP a && printf 'one\\033[2J\\rtwo\\r\\nthree' | zip -q -z X.ZIP && "
                  "printf '@ a\\n@=e\\033]0;x\\007vil\\n' | zipnote -w X.ZIP",
                  dir.path()),
            0);
  ProcessResult names = pkunzip({"-1", "X"}, dir.path());
  EXPECT_EQ(names.out, "e?]0;x?vil\n");
  ProcessResult comment = pkunzip({"-z", "X"}, dir.path());
  EXPECT_EQ(comment.out, "Archive:  X.ZIP\none?[2J\ntwo\nthree\n");
  ProcessResult list = pkunzip({"-l", "X"}, dir.path());
  EXPECT_EQ(list.out.find('\r'), std::string::npos);
  EXPECT_EQ(list.out.find('\x1b'), std::string::npos);
  EXPECT_NE(list.out.find("   e?]0;x?vil\n"), std::string::npos) << list.out;
  EXPECT_EQ(list.exit_code, 0) << list.err;
}

}  // namespace
}  // namespace list_test
