// pkunzip's exit statuses end to end, each on an archive made to show it,
// and beside Info-ZIP unzip's status for the same archive where unzip can
// be given the same thing to do (one archive, or a wildcard over a folder).
// The full disk (50) and Ctrl-C (80) are in extract_posix_test.cpp.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pkunzip/tests/decode_test_support.h"

namespace pkunzip_test {
namespace {

// The CRC-32 of the first member, one bit changed in both headers.
void break_first_crc(const fs::path& archive) {
  std::string bytes = read_file(archive);
  bytes[14] = static_cast<char>(bytes[14] ^ 1);
  const std::size_t central = bytes.find(std::string("PK\x01\x02", 4));
  ASSERT_NE(central, std::string::npos);
  bytes[central + 16] = static_cast<char>(bytes[central + 16] ^ 1);
  write_file(archive, bytes);
}

class ExitStatus : public ::testing::Test {
 protected:
  void SetUp() override {
    PKUNZIP_REQUIRE("zip");
    PKUNZIP_REQUIRE("unzip");
    const fs::path& d = tmp_.path();
    write_crafted_zip(d / "GOOD.ZIP", {{"a.txt", "alpha"}, {"b.txt", "beta"}});
    write_crafted_zip(d / "CRC.ZIP", {{"a.txt", "alpha"}, {"b.txt", "beta"}});
    break_first_crc(d / "CRC.ZIP");
    // Method 97 is no method at all; the member after it is fine.
    write_crafted_zip(d / "UNSUP.ZIP", {{"x.bin", "xx", 0, 0, "", 97}, {"ok.txt", "ok"}});
    write_file(d / "a.txt", "alpha\n");
    write_file(d / "b.txt", "beta\n");
    ASSERT_EQ(run({"zip", "-q", "-P", "secret", "ENC.ZIP", "a.txt", "b.txt"}, d).exit_code, 0);
    ASSERT_EQ(run({"zip", "-q", "MIXED.ZIP", "a.txt"}, d).exit_code, 0);
    ASSERT_EQ(run({"zip", "-q", "-P", "secret", "MIXED.ZIP", "b.txt"}, d).exit_code, 0);
    // Cut after its first member's header: the end record is gone.
    write_file(d / "CUT.ZIP", read_file(d / "GOOD.ZIP").substr(0, 40));
    write_file(d / "TEXT.ZIP", "this is no archive at all, only text");
    // A wrong password that every member refuses at its check byte (one in
    // 256 passes it and fails later, as a damaged member; the two programs
    // may take the check byte from the CRC or from the time): picked so
    // that unzip and pkunzip both refuse it there.
    for (int i = 0; i < 50 && wrong_.empty(); ++i) {
      const std::string candidate = "wrong" + std::to_string(i);
      RunResult u = run({"unzip", "-tq", "-P", candidate, "ENC.ZIP"}, d);
      RunResult m = run({"unzip", "-tq", "-P", candidate, "MIXED.ZIP"}, d);
      RunResult ours = pkunzip({"-tq", "-s", candidate, "ENC"}, d);
      RunResult ours_mixed = pkunzip({"-tq", "-s", candidate, "MIXED"}, d);
      if (u.exit_code == 82 && m.exit_code == 1 && contains(ours.err, "wrong password") &&
          !contains(ours.err, "CRC") && !contains(ours_mixed.err, "CRC") &&
          !contains(ours.err + ours_mixed.err, "bad data"))
        wrong_ = candidate;
    }
    ASSERT_FALSE(wrong_.empty());
  }

  TempDir tmp_;
  std::string wrong_;
};

TEST_F(ExitStatus, EachSituationHasUnzipsNumber) {
  struct Case {
    std::vector<std::string> args;  // "PW" stands for the wrong password
    int status;
    std::vector<std::string> unzip;  // the same for unzip; empty: not comparable
  } cases[] = {
      {{"-t", "GOOD"}, 0, {"-tq", "GOOD.ZIP"}},
      {{"-t", "NONE.ZIP"}, 9, {"-tq", "NONE.ZIP"}},
      {{"-t", "TEXT.ZIP"}, 9, {"-tq", "TEXT.ZIP"}},
      {{"-t", "CRC"}, 2, {"-tq", "CRC.ZIP"}},
      {{"-d", "out", "CRC"}, 2, {"-qo", "CRC.ZIP", "-d", "uout"}},
      {{"-c", "CRC"}, 2, {"-p", "CRC.ZIP"}},
      {{"-t", "UNSUP"}, 81, {"-tq", "UNSUP.ZIP"}},
      {{"-d", "out", "-o", "UNSUP"}, 81, {"-qo", "UNSUP.ZIP", "-d", "uout"}},
      {{"-t", "-s", "PW", "ENC"}, 82, {"-tq", "-P", "PW", "ENC.ZIP"}},
      {{"-tsPW", "ENC"}, 82, {"-tq", "-P", "PW", "ENC.ZIP"}},
      {{"-t", "-sPW", "MIXED"}, 1, {"-tq", "-P", "PW", "MIXED.ZIP"}},
      {{"-t", "-s", "secret", "ENC"}, 0, {"-tq", "-P", "secret", "ENC.ZIP"}},
      // No password given, and no terminal to ask on: none decrypted.
      {{"-t", "ENC"}, 82, {}},
      {{"-t", "-i", "nothing", "GOOD"}, 11, {"-tq", "GOOD.ZIP", "nothing"}},
      {{"-t", "CUT"}, 51, {}},
      {{"-tk", "GOOD"}, 10, {"-tk", "GOOD.ZIP"}},
      {{"-t"}, 10, {}},
      // The worst wins: damage beats a pattern that matched nothing...
      {{"-t", "-i", "a.txt", "-i", "nothing", "CRC"}, 2, {"-tq", "CRC.ZIP", "a.txt", "nothing"}},
      // ...and over several archives the greatest number wins.
      {{"-t", "CRC", "UNSUP"}, 81, {}},
      {{"-t", "CRC", "NONE"}, 9, {}},
      {{"-t", "CUT", "TEXT", "GOOD"}, 51, {}},
      {{"-t", "-sPW", "UNSUP", "ENC", "CRC"}, 82, {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args, unzip_args = c.unzip;
    for (std::vector<std::string>* list : {&args, &unzip_args})
      for (std::string& a : *list) {
        const std::size_t at = a.find("PW");
        if (at != std::string::npos) a.replace(at, 2, wrong_);
      }
    std::string what;
    for (const std::string& a : args) what += a + " ";
    SCOPED_TRACE(what);
    fs::remove_all(tmp_.path() / "out");
    RunResult r = pkunzip(args, tmp_.path());
    EXPECT_EQ(r.exit_code, c.status) << r.out << r.err;
    if (unzip_args.empty()) continue;
    unzip_args.insert(unzip_args.begin(), "unzip");
    RunResult u = run(unzip_args, tmp_.path());
    EXPECT_EQ(u.exit_code, c.status) << "unzip says otherwise: " << u.out << u.err;
  }
}

// Over a folder, pkunzip's '*' and unzip's '*.ZIP' meet the same archives
// and end with the same status.
TEST_F(ExitStatus, OverAFolderTheWorstWinsAsInUnzip) {
  const fs::path& d = tmp_.path();
  struct Case {
    std::vector<std::string> archives;
    int status;
  } cases[] = {
      {{"GOOD.ZIP", "CRC.ZIP"}, 2},
      {{"CRC.ZIP", "UNSUP.ZIP"}, 81},
      {{"UNSUP.ZIP", "ENC.ZIP", "CRC.ZIP"}, 82},
      {{"GOOD.ZIP", "TEXT.ZIP", "CRC.ZIP"}, 9},
      {{"MIXED.ZIP", "GOOD.ZIP"}, 1},
  };
  for (const Case& c : cases) {
    std::string what;
    for (const std::string& a : c.archives) what += a + " ";
    SCOPED_TRACE(what);
    const fs::path folder = d / "set";
    fs::remove_all(folder);
    fs::create_directories(folder);
    for (const std::string& a : c.archives) fs::copy_file(d / a, folder / a);
    RunResult r = pkunzip({"-t", "-s", wrong_, "*"}, folder);
    EXPECT_EQ(r.exit_code, c.status) << r.out << r.err;
    RunResult u = run({"unzip", "-tq", "-P", wrong_, "*.ZIP"}, folder);
    EXPECT_EQ(u.exit_code, c.status) << "unzip says otherwise: " << u.out << u.err;
  }
}

// An existing file kept (no terminal to ask on, no -o) is a warning, 1, as
// is a member skipped for a link in its way, which is never followed.
TEST_F(ExitStatus, AFileKeptIsAWarning) {
  ASSERT_EQ(pkunzip({"-d", "out", "GOOD"}, tmp_.path()).exit_code, 0);
  RunResult again = pkunzip({"-d", "out", "GOOD"}, tmp_.path());
  EXPECT_EQ(again.exit_code, 1) << again.out << again.err;
  EXPECT_TRUE(contains(again.err, "skipped")) << again.err;
#ifndef _WIN32
  write_crafted_zip(tmp_.path() / "SUB.ZIP", {{"sub/x.txt", "x"}});
  fs::create_directories(tmp_.path() / "elsewhere");
  fs::create_directories(tmp_.path() / "links");
  fs::create_directory_symlink("../elsewhere", tmp_.path() / "links" / "sub");
  RunResult link = pkunzip({"-d", "links", "SUB"}, tmp_.path());
  EXPECT_EQ(link.exit_code, 1) << link.out << link.err;
  EXPECT_TRUE(contains(link.err, "not followed")) << link.err;
  EXPECT_TRUE(fs::is_empty(tmp_.path() / "elsewhere"));
#endif
}

}  // namespace
}  // namespace pkunzip_test
