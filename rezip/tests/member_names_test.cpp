// rezip names members as pkunzip does (ziplib/container/member_name.h): in
// its -v lines and in its messages, a name without the UTF-8 flag is read as
// the system the archive was made on wrote it.
#include <gtest/gtest.h>

#include <string>

#include "rezip/tests/rezip_test_support.h"

namespace rezip_test {
namespace {

const std::string kGerman =
    "gr\xC3\xBC\xC3\x9F"
    "e-\xC3\xB1"
    "and\xC3\xBA.txt";                                                     // grüße-ñandú.txt
const std::string kJapanese = "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E.txt";  // 日本語.txt
// A file named in code page 437 (ÄRGER.TXT), as a DOS archive unpacked
// byte for byte leaves it: not UTF-8.
const std::string kDos =
    "\x8E"
    "RGER.TXT";
const std::string kDosShown = "\xC3\x84RGER.TXT";
// The German name's bytes read as code page 437: gr├╝├ƒe-├▒and├║.txt.
const std::string kGermanAsDos =
    "gr\xE2\x94\x9C\xE2\x95\x9D\xE2\x94\x9C\xC6\x92"
    "e-\xE2\x94\x9C\xE2\x96\x92"
    "and\xE2\x94\x9C\xE2\x95\x91.txt";

// `zip` with each central header's "version made by" saying MS-DOS.
std::string made_on_dos(std::string zip) {
  for (std::size_t at = zip.find("PK\x01\x02"); at != std::string::npos;
       at = zip.find("PK\x01\x02", at + 4))
    zip[at + 5] = 0;
  return zip;
}

TEST(RezipMemberNames, ReportsAndMessagesNameMembersAsTheSystemWroteThem) {
  if (run("/", "command -v zip").status != 0) GTEST_SKIP() << "Info-ZIP zip is not installed";
  TempFolder t;
  write_file(t / kGerman, prose(20000, 1));
  write_file(t / kJapanese, prose(20000, 2));
  write_file(t / kDos, prose(20000, 3));
  // Info-ZIP's zip on Linux: made on Unix, the names' bytes without the
  // UTF-8 flag.
  RunResult made = run(t.path(), "LC_ALL=C.UTF-8 zip -q -0 u.zip " + shell_quoted(kGerman) + " " +
                                     shell_quoted(kJapanese) + " " + shell_quoted(kDos));
  ASSERT_EQ(made.status, 0) << made.err;
  const std::string unix_zip = read_file(t / "u.zip");
  write_file(t / "dos.zip", made_on_dos(unix_zip));

  struct Case {
    const char* archive;
    std::string names[3];
  } cases[] = {
      {"u.zip", {kGerman, kJapanese, kDosShown}},
      {"dos.zip",
       {kGermanAsDos,
        "\xC2\xB5\xC3\xB9\xC3\x91\xC2\xB5\xC2\xA3\xC2\xBC\xCE\xA6\xC2\xAC"
        "\xE2\x82\xA7.txt",  // µùÑµ£¼Φ¬₧.txt
        kDosShown}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.archive);
    RunResult r = run(t.path(), rezip() + " -v " + c.archive);
    EXPECT_EQ(r.status, 0) << r.err;
    for (const std::string& name : c.names)
      EXPECT_NE(r.out.find("\n  " + name + ": Stored 20000 -> Implode "), std::string::npos)
          << r.out;
  }

  // A member that fails is named so in the message.
  std::string bad = unix_zip;
  bad[bad.find(prose(20000, 3).substr(0, 64)) + 10] ^= 1;
  write_file(t / "bad.zip", bad);
  RunResult r = run(t.path(), rezip() + " bad.zip");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("bad.zip: member " + kDosShown + ": "), std::string::npos) << r.err;
  EXPECT_EQ(read_file(t / "bad.zip"), bad);
}

}  // namespace
}  // namespace rezip_test
