// pkunzip -t on archives made by Info-ZIP zip, sound and damaged.
#include <gtest/gtest.h>

#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "pkunzip/tests/decode_test_support.h"
#include "ziplib/common/sanitizers.h"

namespace pkunzip_test {
namespace {

// The "  testing: NAME ..." line for a member, or "" when there is none.
std::string testing_line(const std::string& out, const std::string& name) {
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind("  testing: " + name + " ", 0) == 0) return line;
  }
  return "";
}

bool line_ok(const std::string& line) {
  return line.size() >= 2 && line.compare(line.size() - 2, 2, "OK") == 0;
}

// A folder of text and binary files zipped by Info-ZIP, stored and deflated.
void make_sources(const fs::path& src) {
  fs::create_directories(src / "sub");
  std::string text;
  for (int i = 0; i < 3000; ++i) text += "line " + std::to_string(i * 7919 % 1000) + "\n";
  write_file(src / "text.txt", text);
  std::string noise(20000, '\0');
  unsigned x = 12345;
  for (char& c : noise) c = static_cast<char>((x = x * 1103515245 + 12345) >> 16);
  write_file(src / "sub" / "noise.bin", noise);
  write_file(src / "empty", "");
}

TEST(TestArchives, EverySoundMemberIsOkAndTheExitIsZero) {
  PKUNZIP_REQUIRE("zip");
  TempDir tmp;
  make_sources(tmp.path() / "src");
  for (const char* level : {"-0", "-9"}) {
    fs::remove(tmp.path() / "A.ZIP");
    RunResult z = run({"zip", "-q", "-r", level, "../A.ZIP", "."}, tmp.path() / "src");
    ASSERT_EQ(z.exit_code, 0) << z.err;
    RunResult r = pkunzip({"-t", "A.ZIP"}, tmp.path());
    EXPECT_EQ(r.exit_code, 0) << level << "\n" << r.out << r.err;
    for (const char* name : {"text.txt", "sub/noise.bin", "empty", "sub/"}) {
      std::string line = testing_line(r.out, name);
      EXPECT_TRUE(line_ok(line)) << level << " " << name << ": '" << line << "'\n" << r.out;
    }
    EXPECT_TRUE(r.err.empty()) << r.err;
    // Testing writes nothing to disk.
    EXPECT_FALSE(fs::exists(tmp.path() / "text.txt"));
  }
}

// Damage one byte of a member's data: that member fails with a CRC message,
// the others still pass, and the exit status says something failed.
TEST(TestArchives, ADamagedMemberIsReportedAndTheOthersStillTested) {
  PKUNZIP_REQUIRE("zip");
  TempDir tmp;
  make_sources(tmp.path() / "src");
  RunResult z = run({"zip", "-q", "-0", "-r", "../S.ZIP", "text.txt", "sub"}, tmp.path() / "src");
  ASSERT_EQ(z.exit_code, 0) << z.err;
  std::string bytes = read_file(tmp.path() / "S.ZIP");
  std::size_t at = bytes.find("line 0\n");
  ASSERT_NE(at, std::string::npos);
  bytes[at + 5] ^= 0x01;
  write_file(tmp.path() / "S.ZIP", bytes);

  RunResult r = pkunzip({"-t", "S.ZIP"}, tmp.path());
  EXPECT_NE(r.exit_code, 0);
  std::string bad = testing_line(r.out, "text.txt");
  EXPECT_FALSE(bad.empty()) << r.out;
  EXPECT_FALSE(line_ok(bad)) << bad;
  EXPECT_TRUE(contains(bad, "CRC")) << bad;
  EXPECT_TRUE(line_ok(testing_line(r.out, "sub/noise.bin"))) << r.out;
}

TEST(TestArchives, EncryptedMembersNeedTheRightPassword) {
  PKUNZIP_REQUIRE("zip");
  TempDir tmp;
  make_sources(tmp.path() / "src");
  RunResult z =
      run({"zip", "-q", "-r", "-P", "sesame", "../E.ZIP", "text.txt", "sub"}, tmp.path() / "src");
  ASSERT_EQ(z.exit_code, 0) << z.err;

  RunResult right = pkunzip({"-t", "-s", "sesame", "E.ZIP"}, tmp.path());
  EXPECT_EQ(right.exit_code, 0) << right.out << right.err;
  EXPECT_TRUE(line_ok(testing_line(right.out, "text.txt"))) << right.out;
  EXPECT_TRUE(line_ok(testing_line(right.out, "sub/noise.bin"))) << right.out;

  RunResult none = pkunzip({"-t", "E.ZIP"}, tmp.path());
  EXPECT_NE(none.exit_code, 0);
  std::string line = testing_line(none.out, "text.txt");
  EXPECT_FALSE(line_ok(line)) << line;
  EXPECT_TRUE(contains(line, "password")) << line;

  // A wrong password fails on the check byte (or, once in 256, on the CRC).
  for (const char* wrong : {"Sesame", "x", "sesame2"}) {
    RunResult r = pkunzip({"-t", "-s", wrong, "E.ZIP"}, tmp.path());
    EXPECT_NE(r.exit_code, 0) << wrong;
    std::string l = testing_line(r.out, "text.txt");
    EXPECT_FALSE(line_ok(l)) << wrong << ": " << l;
    EXPECT_TRUE(contains(l, "password") || contains(l, "CRC")) << l;
  }

  // -c gives what Info-ZIP's unzip -p gives with the same password.
  RunResult theirs = run({"unzip", "-p", "-P", "sesame", "E.ZIP"}, tmp.path());
  RunResult ours = pkunzip({"-c", "-s", "sesame", "E.ZIP"}, tmp.path());
  EXPECT_EQ(ours.exit_code, 0) << ours.err;
  EXPECT_EQ(theirs.exit_code, 0) << theirs.err;
  EXPECT_TRUE(ours.out == theirs.out) << ours.out.size() << " vs " << theirs.out.size();
  EXPECT_GT(ours.out.size(), 20000u);

  // Extraction with the password gives the bytes back.
  RunResult x = pkunzip({"-s", "sesame", "-d", "x", "E.ZIP"}, tmp.path());
  EXPECT_EQ(x.exit_code, 0) << x.out << x.err;
  EXPECT_EQ(read_file(tmp.path() / "x/text.txt"), read_file(tmp.path() / "src/text.txt"));
}

// Members we cannot decode are never "OK": each says why, the others are
// still tested, and the run fails. The bytes of those members are
// placeholders: nothing may try to decode them.
TEST(TestArchives, UnsupportedMethodsAndAesAreReportedAsNotTested) {
  TempDir tmp;
  // WinZip AES: method 99, and an 0x9901 block naming the real method.
  std::string aes_extra(
      "\x01\x99\x07\x00\x02\x00"
      "AE\x03\x08\x00",
      11);
  write_crafted_zip(tmp.path() / "ODD.ZIP",
                    {
                        {"plain.txt", "fine"},
                        {"tokenized", "????", 0, 0, "", 7},
                        {"wavpack", "????", 0, 0, "", 97},
                        {"future", "????", 0, 0, "", 200},
                        {"aes", "????????????????????????", 0, 1, aes_extra, 99},
                        {"strong", "????????????????????????", 0, 1 | 0x40, "", 0},
                    });
  RunResult r = pkunzip({"-t", "-s", "pw", "ODD.ZIP"}, tmp.path());
  EXPECT_NE(r.exit_code, 0);
  EXPECT_TRUE(line_ok(testing_line(r.out, "plain.txt"))) << r.out;
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"tokenized", "unsupported method 7"}, {"wavpack", "unsupported method 97"},
      {"future", "unsupported method 200"},  {"aes", "AES"},
      {"strong", "strong encryption"},
  };
  for (const auto& [name, words] : expected) {
    std::string line = testing_line(r.out, name);
    EXPECT_FALSE(line.empty()) << name << " has no line:\n" << r.out;
    EXPECT_FALSE(line_ok(line)) << line;
    EXPECT_TRUE(contains(line, words)) << "'" << line << "' does not say " << words;
  }
  EXPECT_TRUE(contains(r.out, "5 of 6 members")) << r.out;

  // Extraction writes nothing for them, and -c prints only what decodes.
  RunResult x = pkunzip({"-d", "x", "ODD.ZIP"}, tmp.path());
  EXPECT_NE(x.exit_code, 0);
  std::vector<std::string> written;
  for (const auto& de : fs::directory_iterator(tmp.path() / "x")) {
    written.push_back(de.path().filename().string());
  }
  EXPECT_EQ(written, std::vector<std::string>{"plain.txt"});
  RunResult c = pkunzip({"-c", "ODD.ZIP"}, tmp.path());
  EXPECT_NE(c.exit_code, 0);
  EXPECT_EQ(c.out, "fine");
}

TEST(TestArchives, BrokenArchivesAndMissingOnesAreReportedByName) {
  PKUNZIP_REQUIRE("zip");
  TempDir tmp;
  make_sources(tmp.path() / "src");
  RunResult z = run({"zip", "-q", "-r", "../GOOD.ZIP", "."}, tmp.path() / "src");
  ASSERT_EQ(z.exit_code, 0) << z.err;
  std::string bytes = read_file(tmp.path() / "GOOD.ZIP");
  write_file(tmp.path() / "CUT.ZIP", bytes.substr(0, bytes.size() / 2));
  write_file(tmp.path() / "JUNK.ZIP", std::string(1000, 'J'));

  RunResult r = pkunzip({"-t", "GOOD.ZIP", "CUT.ZIP", "JUNK.ZIP", "ABSENT.ZIP"}, tmp.path());
  EXPECT_NE(r.exit_code, 0);
  for (const char* name : {"CUT.ZIP", "JUNK.ZIP", "ABSENT"}) {
    EXPECT_TRUE(contains(r.err, name)) << name << " not named in: " << r.err;
  }
  // The sound archive is still tested in full.
  EXPECT_TRUE(line_ok(testing_line(r.out, "text.txt"))) << r.out;

  RunResult good = pkunzip({"-t", "GOOD"}, tmp.path());
  EXPECT_EQ(good.exit_code, 0) << good.out << good.err;
}

// What pkunzip -t says about archives that real zippers left odd: each
// message names the archive, the member where there is one, and what is
// wrong, in the words the table gives.
TEST(TestArchives, MessagesForWhatRealArchivesHold) {
  TempDir tmp;
  // A block that claims more bytes than its field holds, in both headers.
  write_crafted_zip(
      tmp.path() / "EXTRA.ZIP",
      {{"sound", "fine"}, {"odd", "data", 0, 0, std::string("\x55\x54\x40\x00\x01", 5)}});
  // An archive cut in two pieces, as split(1) or 7-Zip make them.
  write_crafted_zip(tmp.path() / "WHOLE.ZIP", {{"a", std::string(300, 'a')}});
  std::string whole = read_file(tmp.path() / "WHOLE.ZIP");
  write_file(tmp.path() / "WHOLE.ZIP.001", whole.substr(0, 200));
  write_file(tmp.path() / "WHOLE.ZIP.002", whole.substr(200));
  const fs::path fixtures = fixtures_dir();
  const std::string split_set = "commons-compress/COMPRESS-477/split_zip_created_by_zip/";
  struct Case {
    std::string archive;  // in tmp, or below the fixtures when it has a '/'
    int exit_code;
    std::vector<std::string> on_stderr;
  } cases[] = {
      {"EXTRA.ZIP",
       0,
       {"EXTRA.ZIP: odd: warning: malformed extra field in the central directory: block 0x5455 "
        "claims 64 bytes where 1 remain",
        "EXTRA.ZIP: odd: warning: malformed extra field in the local header: block 0x5455"}},
      // Read whole from either piece.
      {"WHOLE.ZIP.001", 0, {}},
      {"WHOLE.ZIP.002", 0, {}},
      {"zip-rs/extended_timestamp_bad.zip",
       0,
       {"extended_timestamp_bad.zip: test.txt: warning: malformed extra field in the central "
        "directory: block 0x1103 claims 13121 bytes where 16 remain"}},
      // A spanned set, from its last segment or another.
      {split_set + "split_zip_created_by_zip.zip", 0, {}},
      {split_set + "split_zip_created_by_zip.z01", 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.archive);
    fs::path archive = tmp.path() / c.archive;
    if (c.archive.find('/') != std::string::npos) {
      if (fixtures.empty() || !fs::exists(fixtures / c.archive)) {
        std::cout << "fixture " << c.archive << " is absent (TOOLS_FIXTURES_DIR): not checked\n";
        continue;
      }
      archive = fixtures / c.archive;
    }
    // Named from its own folder, as users name archives most.
    RunResult r = pkunzip({"-t", archive.filename().string()}, archive.parent_path());
    EXPECT_EQ(r.exit_code, c.exit_code) << r.out << r.err;
    for (const std::string& part : c.on_stderr) EXPECT_TRUE(contains(r.err, part)) << r.err;
  }
}

// A PPMd member names its model's memory in its first 2 bytes: asked for
// 256 MiB, the same stream decodes alike (a small input never fills its
// model), and where the system cannot give that much, the member fails
// with the reason and the run goes on.
TEST(TestArchives, APpmdModelTheSystemCannotGiveIsAClearError) {
  PKUNZIP_REQUIRE("7zz");
#if defined(_WIN32)
  GTEST_SKIP() << "no address space limit to set";
#endif
  if (ziplib::kAddressSanitizer || ziplib::kThreadSanitizer)
    GTEST_SKIP() << "the sanitizers reserve more address space than the limit";
  TempDir tmp;
  std::string text;
  for (int i = 0; i < 2000; ++i) text += "member " + std::to_string(i * 31 % 97) + " of the set\n";
  write_file(tmp.path() / "t.txt", text);
  RunResult z = run({"7zz", "a", "-tzip", "-mm=PPMd:o=8:mem=1m", "P.ZIP", "t.txt"}, tmp.path());
  ASSERT_EQ(z.exit_code, 0) << z.err;
  std::string zip = read_file(tmp.path() / "P.ZIP");
  ASSERT_GT(zip.size(), 32u);
  const std::size_t data =
      30 + static_cast<unsigned char>(zip[26]) + 256 * static_cast<unsigned char>(zip[27]) +
      static_cast<unsigned char>(zip[28]) + 256 * static_cast<unsigned char>(zip[29]);
  ASSERT_EQ(static_cast<unsigned char>(zip[data + 1]) >> 4, 0) << "a model of 1 MiB";
  zip[data] = static_cast<char>(zip[data] | 0xF0);
  zip[data + 1] = static_cast<char>(zip[data + 1] | 0x0F);
  write_file(tmp.path() / "P.ZIP", zip);

  RunResult fine = pkunzip({"-t", "P.ZIP"}, tmp.path());
  EXPECT_EQ(fine.exit_code, 0) << fine.out << fine.err;
  RunResult limited =
      run({"sh", "-c", "ulimit -v 131072 && exec \"$0\" -t P.ZIP", pkunzip_binary()}, tmp.path());
  EXPECT_EQ(limited.exit_code, 3) << limited.out << limited.err;  // a severe error
  std::string line = testing_line(limited.out, "t.txt");
  EXPECT_FALSE(line_ok(line)) << limited.out;
  EXPECT_TRUE(contains(line, "not enough memory for a model of 256 MiB")) << limited.out;
}

}  // namespace
}  // namespace pkunzip_test
