// The whole check end to end: veldor runs our pkunzip over a folder of
// archives and calls a stand-in rezip, which only logs its arguments, for
// each archive without an imploded member.
#include <gtest/gtest.h>

#include "pkunzip/tests/list_test_support.h"

namespace list_test {
namespace {

TEST(VeldorWithPkunzip, RecompressesExactlyTheArchivesWithoutImplode) {
  if (!have("zip")) GTEST_SKIP() << "Info-ZIP zip is not installed";
  const fs::path fixtures = fixtures_dir();
  if (fixtures.empty() || !fs::exists(fixtures / "defacto2-server/PKZ110EI.ZIP"))
    GTEST_SKIP() << "fixtures folder (TOOLS_FIXTURES_DIR) with PKZIP archives is absent";
  Folder dir;
  const fs::path work = dir / "work";
  fs::create_directories(work);
  // Imploded archives from real PKZIP 1.10 and a modern encoder, under
  // names of every case.
  fs::copy_file(fixtures / "defacto2-server/PKZ110EI.ZIP", work / "PKZ110EI.ZIP");
  fs::copy_file(fixtures / "defacto2-server/IMPLODE.ZIP", work / "implode.zip");
  fs::copy_file(fixtures / "defacto2-archive/HWIMPODE.ZIP", work / "HwImpode.Zip");
  // Archives without an imploded member: PKZIP's own (stored and shrunk,
  // deflated), and Info-ZIP's.
  fs::copy_file(fixtures / "defacto2-server/PKZ80A1.ZIP", work / "PKZ80A1.ZIP");
  fs::copy_file(fixtures / "defacto2-server/PKZ204EX.ZIP", work / "pkz204ex.zip");
  write_file(dir / "src/readme.txt", std::string(3000, 'r'));
  write_file(dir / "src/data.bin", "0123456789");
  write_file(dir / "src/evil\r\n----------\r\n", "x");  // a name that tries to add a line
  ASSERT_EQ(shell("cd src && zip -q ../work/ALPHA.ZIP readme.txt && "
                  "zip -q -0 ../work/bravo.zip data.bin && "
                  "zip -q ../work/Charlie.Zip readme.txt data.bin && "
                  "zip -q ../work/longername.zip data.bin && "
                  "zip -q ../work/EVIL.ZIP evil* && "
                  "printf 'not a zip' > ../work/BROKEN.ZIP && printf 'x' > ../work/notes.txt",
                  dir.path()),
            0);

  // The stand-in rezip logs one line per call.
  fs::create_directories(dir / "fake");
  write_file(dir / "fake/rezip",
             "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" + (dir / "rezip.log").string() + "'\n");
  fs::permissions(dir / "fake/rezip", fs::perms::owner_all);

  const std::string path = (dir / "fake").string() + ":" + bin_dir() + ":/usr/bin:/bin";
  ProcessResult r = run({bin_dir() + "/veldor", "*"}, work, {{"PATH", path}}, 120);
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  // In byte order of the names; the 8-character window of each.
  EXPECT_EQ(read_file(dir / "rezip.log"),
            "ALPHA*\n"
            "Charlie*\n"
            "EVIL*\n"
            "PKZ80A1*\n"
            "bravo*\n"
            "longerna*\n"
            "pkz204ex*\n")
      << r.out << r.err;
  EXPECT_NE(r.out.find("7 Files need to be recompressed"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace list_test
