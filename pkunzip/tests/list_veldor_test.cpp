// The whole check end to end: veldor runs our pkunzip over a folder of
// archives and calls a stand-in rezip, which only logs its arguments, for
// each archive without an imploded member.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

#include "pkunzip/tests/list_test_support.h"
#include "ziplib/io/archive_spec.h"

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
  // A UTF-8 name from Unix, holding the method's word: shown as UTF-8, the
  // word still broken up.
  write_file(dir /
                 "src/Implode-gr\xC3\xBC\xC3\x9F"
                 "e.txt",
             "x");
  ASSERT_EQ(shell("cd src && zip -q ../work/ALPHA.ZIP readme.txt && "
                  "zip -q -0 ../work/bravo.zip data.bin Implode-gr* && "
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
  ProcessResult r = run({bin_dir() + "/veldor", "*"}, work, {{"PATH", path}});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  // In byte order of the names; the 8-character window of each, which for
  // a name longer than 8.3 holds its DOS short name.
  EXPECT_EQ(read_file(dir / "rezip.log"),
            "ALPHA*\n"
            "Charlie*\n"
            "EVIL*\n"
            "PKZ80A1*\n"
            "bravo*\n"
            "LIJ34X~1*\n"
            "pkz204ex*\n")
      << r.out << r.err;
  EXPECT_NE(r.out.find("7 Files need to be recompressed"), std::string::npos) << r.out;
}

// Every fixture folder in turn: veldor must call rezip for exactly the
// archives that pkunzip lists without an imploded member, under the names
// their 8-character window gives (the name, or the DOS short name of a long
// one), in byte order; and a short name must reach its own archive alone.
// What pkunzip lists, and with which methods, is checked against zipinfo in
// list_command_test.cpp.
TEST(VeldorWithPkunzip, DecidesEveryFixtureArchive) {
  const fs::path fixtures = fixtures_dir();
  if (fixtures.empty()) GTEST_SKIP() << "fixtures folder (TOOLS_FIXTURES_DIR) is absent";
  Folder dir;
  fs::create_directories(dir / "fake");
  write_file(dir / "fake/rezip",
             "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" + (dir / "rezip.log").string() + "'\n");
  fs::permissions(dir / "fake/rezip", fs::perms::owner_all);
  const std::string path = (dir / "fake").string() + ":" + bin_dir() + ":/usr/bin:/bin";
  int folders = 0;
  for (const char* source :
       {"commons-compress", "defacto2-archive", "defacto2-server", "go-zip-testdata", "zip-rs"}) {
    if (!fs::is_directory(fixtures / source)) continue;
    ++folders;
    SCOPED_TRACE(source);
    const fs::path work = dir / source;
    fs::create_directories(work);
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(fixtures / source)) {
      std::string name = entry.path().filename().string();
      std::string ext = name.size() > 4 ? name.substr(name.size() - 4) : "";
      for (char& c : ext) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      if (!entry.is_regular_file() || ext != ".ZIP") continue;
      fs::copy_file(entry.path(), work / name);
      names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    std::string expected;
    for (const std::string& name : names) {
      ProcessResult listed = run({pkunzip_binary(), "-v", name}, work);
      if (listed.exit_code != 0) continue;
      if (listed.out.find(" Implode ") != std::string::npos) continue;
      ziplib::SpecExpansion found = ziplib::expand_archive_spec((work / name).string());
      ASSERT_EQ(found.matches.size(), 1u) << name;
      const std::string& alias = found.matches[0].alias;
      std::string window = (alias.empty() ? name : alias).substr(0, 8);
      window = window.substr(0, window.find('.'));
      expected += window + "*\n";
      if (!alias.empty()) {
        EXPECT_NE(listed.out.find("Searching ZIP: " + alias + " (" + name + ")\r\n"),
                  std::string::npos)
            << listed.out;
        ziplib::SpecExpansion again = ziplib::expand_archive_spec((work / window).string() + "*");
        ASSERT_EQ(again.matches.size(), 1u) << window << "* reaches more than " << name;
        EXPECT_EQ(again.matches[0].name, name);
      }
    }
    fs::remove(dir / "rezip.log");
    ProcessResult r = run({bin_dir() + "/veldor", "*"}, work, {{"PATH", path}});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_FALSE(expected.empty());
    EXPECT_EQ(read_file(dir / "rezip.log"), expected) << r.out;
  }
  EXPECT_GT(folders, 0);
}

}  // namespace
}  // namespace list_test
