// pkunzip extracting real archives: what lands where, and what never does.
// What needs POSIX to set up (links, FIFOs, modes, signals, limits) is in
// extract_posix_test.cpp; what only Windows refuses in
// extract_windows_test.cpp.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "pkunzip/tests/decode_test_support.h"

namespace pkunzip_test {
namespace {

TEST(Extract, UnsafeNamesAreRefusedAndNothingLandsOutsideTheFolder) {
  TempDir tmp;
  fs::create_directories(tmp.path() / "work" / "a");
  // An absolute name that, if it were obeyed, would land inside our own
  // temporary folder where the check below sees it.
  std::string absolute = (tmp.path() / "absolute_target").string();
  // Seen from work/out, "../x" would land as work/x and "../../x" beside work, both inside the
  // tree compared below. The backslash forms ask for the same climbs in DOS spelling, and some
  // names mix both separators.
  const std::vector<std::string> unsafe = {
      "../x",       "../../x",    absolute,       "/x",     "C:\\x",
      "C:x",        "a/../../x",  "a\\..\\..\\x", "..\\x",  "\\x",
      "a/..\\../x", "\\\\srv\\x", "a//x",         "x\x01y", "a/b/../../../x",
  };
  std::vector<CraftedMember> members;
  for (const std::string& name : unsafe) members.push_back({name, "evil"});
  // Coming last, this member is extracted only if the refusals before it do not end the run.
  members.push_back({"good/kept.txt", "good"});
  write_crafted_zip(tmp.path() / "work" / "UNSAFE.ZIP", members);

  RunResult r = pkunzip({"-d", "out", "UNSAFE.ZIP"}, tmp.path() / "work");
  // A run killed at its time limit also has a non-zero exit code, so it must be ruled out before
  // the next check means anything.
  ASSERT_FALSE(r.timed_out);
  EXPECT_NE(r.exit_code, 0) << "refused members must show in the exit status";
  EXPECT_EQ(read_file(tmp.path() / "work/out/good/kept.txt"), "good");
  // The whole tree is compared, so a stray file or folder under any name fails the test, not just
  // the names foreseen above.
  const std::vector<std::string> expected = {
      "work", "work/UNSAFE.ZIP", "work/a", "work/out", "work/out/good", "work/out/good/kept.txt"};
  EXPECT_EQ(tree(tmp.path()), expected) << r.out << r.err;
  // Each refusal is reported, with a reason, on its own line.
  std::string all = r.out + r.err;
  // Fifteen unsafe names need at least fifteen lines; it is a lower bound because other messages
  // may be mixed in.
  EXPECT_GE(std::count(all.begin(), all.end(), '\n'), static_cast<long>(unsafe.size()));
  for (const char* reason : {"'..'", "absolute", "drive letter", "empty component", "control"}) {
    EXPECT_TRUE(contains(all, reason)) << "no message with " << reason << " in:\n" << all;
  }
}

TEST(Extract, ExistingFilesNeedMinusO) {
  TempDir tmp;
  write_crafted_zip(tmp.path() / "NEW.ZIP", {{"a.txt", "from archive"}, {"b.txt", "b"}});
  write_file(tmp.path() / "a.txt", "mine");

  // Without -d the members go to the working folder, where a.txt is already waiting.
  RunResult r = pkunzip({"NEW.ZIP"}, tmp.path());
  EXPECT_NE(r.exit_code, 0);
  EXPECT_TRUE(contains(r.out + r.err, "a.txt")) << r.out << r.err;
  EXPECT_TRUE(contains(r.out + r.err, "-o")) << r.out << r.err;
  EXPECT_EQ(read_file(tmp.path() / "a.txt"), "mine");
  EXPECT_EQ(read_file(tmp.path() / "b.txt"), "b") << "the other members are still extracted";

  // By now b.txt exists as well, left by the first run, so exit status 0 means that -o covered
  // both files.
  r = pkunzip({"-o", "NEW.ZIP"}, tmp.path());
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(read_file(tmp.path() / "a.txt"), "from archive");
}

// -n, -u and -f over a file older than its member (dated 2001), one newer
// and one missing, on every system: the file times are read from the disk
// as the system keeps them.
TEST(Extract, MinusNUAndFKeepOrReplaceByTime) {
  TempDir tmp;
  write_crafted_zip(tmp.path() / "T.ZIP",
                    {{"older.txt", "member"}, {"newer.txt", "member"}, {"missing.txt", "member"}});
  struct Case {
    const char* option;
    std::vector<std::string> result;  // older, newer, missing ("" when absent)
  } cases[] = {
      {"-n", {"file", "file", "member"}},
      {"-u", {"member", "file", "member"}},
      {"-f", {"member", "file", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.option);
    const fs::path out = tmp.path() / "out";
    fs::remove_all(out);
    fs::create_directories(out);
    write_file(out / "older.txt", "file");
    write_file(out / "newer.txt", "file");
    // 2001 lies some 26 years before this test was written: 40 years back
    // is older than the member on any machine whose clock is right.
    fs::last_write_time(out / "older.txt",
                        fs::last_write_time(out / "older.txt") - std::chrono::hours(24 * 365 * 40));
    RunResult r = pkunzip({c.option, "-d", "out", "T.ZIP"}, tmp.path());
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_EQ(r.err, "");
    std::vector<std::string> got;
    for (const char* n : {"older.txt", "newer.txt", "missing.txt"})
      got.push_back(fs::exists(out / n) ? read_file(out / n) : "");
    EXPECT_EQ(got, c.result);
  }
}

// A folder member gets its time (2001) once the files in it are written,
// which would have changed it, on every system.
TEST(Extract, AFolderGetsItsTimeAfterItsContents) {
  TempDir tmp;
  write_crafted_zip(tmp.path() / "F.ZIP",
                    {{"d/", "", 040755}, {"d/e/", "", 040755}, {"d/e/f.txt", "f"}, {"d/g", "g"}});
  RunResult r = pkunzip({"-d", "out", "F.ZIP"}, tmp.path());
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  const auto file_time = fs::last_write_time(tmp.path() / "out" / "d" / "g");
  for (const char* folder : {"d", "d/e"}) {
    SCOPED_TRACE(folder);
    EXPECT_EQ(fs::last_write_time(tmp.path() / "out" / folder), file_time);
  }
}

// A symbolic-link member to a file of the archive: made where the system
// makes links (POSIX), skipped with the reason on Windows.
TEST(Extract, ALinkMemberIsMadeWhereTheSystemMakesLinks) {
  TempDir tmp;
  write_crafted_zip(tmp.path() / "L.ZIP", {{"ln", "target.txt", 0120777}, {"target.txt", "t"}});
  RunResult r = pkunzip({"-d", "out", "L.ZIP"}, tmp.path());
#ifdef _WIN32
  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
  EXPECT_TRUE(contains(r.err, "ln: skipped: symbolic link, not created on this system")) << r.err;
  EXPECT_FALSE(fs::exists(fs::symlink_status(tmp.path() / "out" / "ln")));
#else
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_TRUE(fs::is_symlink(tmp.path() / "out" / "ln"));
  EXPECT_EQ(read_file(tmp.path() / "out" / "ln"), "t");
#endif
  EXPECT_EQ(read_file(tmp.path() / "out" / "target.txt"), "t");
}

// -o over a file whose member then fails (a wrong CRC; a Deflate stream
// cut short) keeps the old file byte for byte and leaves nothing beside it;
// a member that checks out then replaces it.
TEST(Extract, MinusOKeepsTheOldFileWhenTheMemberFails) {
  TempDir tmp;
  std::string text;
  for (int i = 0; i < 2000; ++i) text += "line " + std::to_string(i) + " of the new file\n";
  // A raw Deflate stream of the text, of which only the first half is kept.
  std::string deflated(compressBound(static_cast<uLong>(text.size())) + 64, '\0');
  z_stream z{};
  ASSERT_EQ(deflateInit2(&z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
  z.next_in = reinterpret_cast<Bytef*>(text.data());
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = reinterpret_cast<Bytef*>(deflated.data());
  z.avail_out = static_cast<uInt>(deflated.size());
  ASSERT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  deflated.resize(z.total_out / 2);
  deflateEnd(&z);
  write_crafted_zip(tmp.path() / "CUT.ZIP", {{"f.txt", deflated, 0, 0, {}, 8}});
  write_crafted_zip(tmp.path() / "CRC.ZIP", {{"f.txt", text}});
  // The CRC in both headers, one bit changed: local header at 0, central
  // directory after the member's data.
  std::string bad = read_file(tmp.path() / "CRC.ZIP");
  bad[14] = static_cast<char>(bad[14] ^ 1);
  bad[30 + 5 + text.size() + 16] = static_cast<char>(bad[30 + 5 + text.size() + 16] ^ 1);
  write_file(tmp.path() / "CRC.ZIP", bad);
  write_crafted_zip(tmp.path() / "GOOD.ZIP", {{"f.txt", text}});

  const std::string old_bytes("the old file\r\n\0\xff", 16);
  fs::create_directories(tmp.path() / "out");
  write_file(tmp.path() / "out" / "f.txt", old_bytes);
  write_file(tmp.path() / "out" / "other.txt", "other");
  const std::vector<std::string> files = {"f.txt", "other.txt"};
  for (const char* archive : {"CRC.ZIP", "CUT.ZIP"}) {
    SCOPED_TRACE(archive);
    RunResult r = pkunzip({"-o", "-d", "out", archive}, tmp.path());
    EXPECT_EQ(r.exit_code, 2) << r.out << r.err;  // a damaged member
    EXPECT_TRUE(contains(r.err, "f.txt")) << r.err;
    EXPECT_TRUE(contains(r.err, "the existing file is kept")) << r.err;
    EXPECT_EQ(read_file(tmp.path() / "out" / "f.txt"), old_bytes);
    EXPECT_EQ(tree(tmp.path() / "out"), files) << "a stray file is left";
  }
  RunResult r = pkunzip({"-o", "-d", "out", "GOOD.ZIP"}, tmp.path());
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(read_file(tmp.path() / "out" / "f.txt"), text);
  EXPECT_EQ(tree(tmp.path() / "out"), files);
}

// A WinZip AES member whose encrypted data was damaged fails its MAC: no
// file is left where it would have gone, and with -o the old file stays.
// The same member undamaged extracts, and a wrong password writes nothing.
TEST(Extract, AesMemberThatFailsItsMacLeavesNoFile) {
  TOOLS_REQUIRE_PROGRAM("7zz");
  TempDir tmp;
  std::string text;
  for (int i = 0; i < 500; ++i) text += "line " + std::to_string(i) + " of the secret\n";
  fs::create_directories(tmp.path() / "src");
  write_file(tmp.path() / "src" / "f.txt", text);
  RunResult z = run({"7zz", "a", "-tzip", "-psecret", "-mem=AES256", "../GOOD.ZIP", "f.txt"},
                    tmp.path() / "src");
  ASSERT_EQ(z.exit_code, 0) << z.err;
  // Past the local header (30 bytes, the name, the 11-byte 0x9901 field),
  // the 16-byte salt and the verifier: a byte of the encrypted data.
  std::string bad = read_file(tmp.path() / "GOOD.ZIP");
  const std::size_t data = 30 + 5 + 11 + 16 + 2 + 40;
  bad[data] = static_cast<char>(bad[data] ^ 0x20);
  write_file(tmp.path() / "BAD.ZIP", bad);

  RunResult r = pkunzip({"-s", "secret", "-d", "out", "BAD.ZIP"}, tmp.path());
  EXPECT_EQ(r.exit_code, 2) << r.out << r.err;  // damaged data
  EXPECT_TRUE(contains(r.out + r.err, "AES authentication code does not match")) << r.out << r.err;
  EXPECT_EQ(tree(tmp.path() / "out"), std::vector<std::string>{}) << "a file is left";

  const std::string old_bytes = "the old file\n";
  write_file(tmp.path() / "out" / "f.txt", old_bytes);
  r = pkunzip({"-o", "-s", "secret", "-d", "out", "BAD.ZIP"}, tmp.path());
  EXPECT_EQ(r.exit_code, 2) << r.out << r.err;
  EXPECT_TRUE(contains(r.err, "the existing file is kept")) << r.err;
  EXPECT_EQ(read_file(tmp.path() / "out" / "f.txt"), old_bytes);
  EXPECT_EQ(tree(tmp.path() / "out"), std::vector<std::string>{"f.txt"});

  r = pkunzip({"-o", "-s", "wrong", "-d", "out", "GOOD.ZIP"}, tmp.path());
  // 7-Zip's salt is random, and one wrong password in 65,536 passes the
  // 2-byte verifier: the MAC refuses it then, as damaged data.
  if (contains(r.out + r.err, "AES authentication code does not match")) {
    EXPECT_EQ(r.exit_code, 2) << r.out << r.err;
  } else {
    EXPECT_EQ(r.exit_code, 82) << r.out << r.err;  // no member decrypted
    EXPECT_TRUE(contains(r.out + r.err, "wrong password")) << r.out << r.err;
  }
  EXPECT_EQ(read_file(tmp.path() / "out" / "f.txt"), old_bytes);

  r = pkunzip({"-o", "-s", "secret", "-d", "out", "GOOD.ZIP"}, tmp.path());
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(read_file(tmp.path() / "out" / "f.txt"), text);
}

TEST(Extract, DosNamesBecomeUtf8AndFlaggedNamesStay) {
  TempDir tmp;
  write_crafted_zip(tmp.path() / "NAMES.ZIP",
                    {
                        {"\x8E"
                         "RGER.TXT",
                         "dos"},                                // Ä in code page 437
                        {"\xE1\xE3.TXT", "greek"},              // ßπ
                        {"caf\xC3\xA9.txt", "utf8", 0, 0x800},  // café, flagged UTF-8
                        {"bad\xFF.txt", "broken", 0, 0x800},    // flagged, not UTF-8
                    });
  RunResult r = pkunzip({"-d", "n", "NAMES.ZIP"}, tmp.path());
  EXPECT_NE(r.exit_code, 0) << "the broken name is refused";
  // The single byte 0x8E stands for U+00C4, which is the two bytes C3 84 in UTF-8; the flagged
  // name further down must keep its bytes unconverted.
  EXPECT_EQ(read_file(tmp.path() / "n" / utf8_path("\xC3\x84RGER.TXT")), "dos");
  EXPECT_EQ(read_file(tmp.path() / "n" / utf8_path("\xC3\x9F\xCF\x80.TXT")), "greek");
  EXPECT_EQ(read_file(tmp.path() / "n" / utf8_path("caf\xC3\xA9.txt")), "utf8");
  // Three files from four members: the broken name was not written under some substitute name
  // either.
  EXPECT_EQ(tree(tmp.path() / "n").size(), 3u);
}

TEST(Extract, MinusCWritesTheMembersToStandardOutputOnly) {
  TempDir tmp;
  write_crafted_zip(tmp.path() / "CAT.ZIP", {{"one", "first\n"}, {"dir/", ""}, {"two", "second"}});
  RunResult r = pkunzip({"-c", "CAT.ZIP"}, tmp.path());
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // "second" has no newline of its own, so an exact match shows that nothing is added between or
  // after members and that the folder entry prints nothing.
  EXPECT_EQ(r.out, "first\nsecond");
  EXPECT_EQ(tree(tmp.path()), std::vector<std::string>{"CAT.ZIP"});
}

TEST(Extract, FolderGivenByMinusDIsCreatedAndSpecsExpand) {
  TempDir tmp;
  write_crafted_zip(tmp.path() / "ONE.ZIP", {{"1.txt", "1"}});
  write_crafted_zip(tmp.path() / "two.zip", {{"2.txt", "2"}});
  // No shell is involved, so "*" reaches pkunzip as it is and the program has to expand it; the
  // two archives differ in the case of their extension.
  RunResult r = pkunzip({"-d", "deep/er", "*"}, tmp.path());
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(read_file(tmp.path() / "deep/er/1.txt"), "1");
  EXPECT_EQ(read_file(tmp.path() / "deep/er/2.txt"), "2");
  // A spec that matches no archive must fail and say so on standard error.
  r = pkunzip({"-d", "x", "NOTHING"}, tmp.path());
  EXPECT_NE(r.exit_code, 0);
  EXPECT_FALSE(r.err.empty());
}

}  // namespace
}  // namespace pkunzip_test
