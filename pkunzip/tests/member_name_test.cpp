// One name per member: the listing (-v), testing (-t) and its messages,
// extraction and its messages, and -i and -x all take a member's name from
// the same place, the Info-ZIP Unicode Path block (0x7075) when it still
// belongs to the header's name, the header's name otherwise, read as the
// system the archive was made on wrote it (ziplib/container/member_name.h).
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "pkunzip/tests/decode_test_support.h"

namespace pkunzip_test {
namespace {

// A Unicode Path block naming the member `name`, tied to the header name
// `tied_to` by its CRC-32.
std::string unicode_path_block(const std::string& tied_to, const std::string& name) {
  auto crc = static_cast<std::uint32_t>(
      crc32(0L, reinterpret_cast<const Bytef*>(tied_to.data()), static_cast<uInt>(tied_to.size())));
  std::size_t size = 5 + name.size();
  std::string b = "\x75\x70";
  b += static_cast<char>(size & 0xFF);
  b += static_cast<char>(size >> 8);
  b += '\x01';
  for (int i = 0; i < 4; ++i) b += static_cast<char>((crc >> (8 * i)) & 0xFF);
  return b + name;
}

// The names on the listing's member lines, in order.
std::vector<std::string> listed(const std::string& out) {
  static const std::regex member(
      R"(^ *[0-9]{10,} +\S+ +[0-9]+ +-?[0-9]+% +\S+ +\S+ +[0-9a-f]{8}  [ *] (.*)\r$)");
  std::vector<std::string> names;
  std::istringstream in(out);
  std::string line;
  std::smatch m;
  while (std::getline(in, line))
    if (std::regex_match(line, m, member)) names.push_back(m[1]);
  return names;
}

const std::string kDos =
    "\x8E"
    "RGER.TXT";                                    // ÄRGER.TXT in code page 437
const std::string kDosShown = "\xC3\x84RGER.TXT";  // as UTF-8

TEST(MemberNames, TheListingTestingExtractionAndPatternsAgree) {
  TempDir tmp;
  write_crafted_zip(
      tmp.path() / "NAMES.ZIP",
      {
          {"readme.txt", "unicode", 0, 0, unicode_path_block("readme.txt", "evil.sh")},
          // Made for another header name: stale, not the name.
          {"other.txt", "stale", 0, 0, unicode_path_block("renamed.txt", "wrong.txt")},
          {kDos, "dos"},
          // A method pkunzip cannot decode: its failure names it too.
          {"bad.bin", "xx", 0, 0, unicode_path_block("bad.bin", "odd.bin"), 99},
      });
  const std::vector<std::string> names = {"evil.sh", "other.txt", kDosShown, "odd.bin"};

  RunResult v = pkunzip({"-v", "NAMES"}, tmp.path());
  EXPECT_EQ(v.exit_code, 0) << v.err;
  EXPECT_EQ(listed(v.out), names) << v.out;

  RunResult t = pkunzip({"-t", "NAMES"}, tmp.path());
  EXPECT_EQ(t.exit_code, 81) << t.out << t.err;  // the member of method 99
  EXPECT_EQ(tested(t.out), names) << t.out;
  EXPECT_FALSE(contains(t.out + t.err, "readme.txt")) << t.out << t.err;
  EXPECT_FALSE(contains(t.out + t.err, "bad.bin")) << t.out << t.err;

  RunResult x = pkunzip({"-d", "out", "NAMES"}, tmp.path());
  EXPECT_EQ(x.exit_code, 81) << x.out << x.err;
  EXPECT_EQ(tree(tmp.path() / "out"),
            (std::vector<std::string>{"evil.sh", "other.txt", kDosShown}));
  EXPECT_EQ(read_file(tmp.path() / "out/evil.sh"), "unicode");
  EXPECT_TRUE(contains(x.err, "NAMES.ZIP: odd.bin: ")) << x.err;
  EXPECT_FALSE(contains(x.out + x.err, "readme.txt")) << x.out << x.err;
  EXPECT_FALSE(contains(x.out + x.err, "bad.bin")) << x.out << x.err;

  // -i and -x match the same names, and only those.
  struct Case {
    std::vector<std::string> picks;
    std::vector<std::string> members;
  } cases[] = {
      {{"-i", "evil.sh"}, {"evil.sh"}},
      {{"-i", "*.txt"}, {"other.txt", kDosShown}},
      {{"-x", "evil.*", "-x", "*.bin"}, {"other.txt", kDosShown}},
      {{"-i", kDosShown}, {kDosShown}},
      {{"-i", "readme.txt"}, {}},
      {{"-i", "wrong.txt"}, {}},
      {{"-i", "bad.bin"}, {}},
  };
  for (const Case& c : cases) {
    std::string what;
    for (const std::string& a : c.picks) what += a + " ";
    SCOPED_TRACE(what);
    std::vector<std::string> args = {"-t"};
    args.insert(args.end(), c.picks.begin(), c.picks.end());
    args.push_back("NAMES");
    RunResult r = pkunzip(args, tmp.path());
    EXPECT_EQ(tested(r.out), c.members) << r.out;
    if (c.members.empty()) {
      EXPECT_EQ(r.exit_code, 11);
      EXPECT_TRUE(contains(r.err, "no member matches -i " + c.picks[1])) << r.err;
    }
  }
  RunResult cat = pkunzip({"-c", "-i", "evil.sh", "NAMES"}, tmp.path());
  EXPECT_EQ(cat.exit_code, 0) << cat.err;
  EXPECT_EQ(cat.out, "unicode");
}

// The system ("version made by"'s high byte) and the UTF-8 flag of each
// central header of a ZIP file without an archive comment.
struct HeaderFields {
  unsigned host;
  bool utf8_flag;
};
std::vector<HeaderFields> central_fields(const std::string& zip) {
  auto u16 = [&](std::size_t at) {
    return static_cast<unsigned>(static_cast<unsigned char>(zip.at(at)) |
                                 static_cast<unsigned char>(zip.at(at + 1)) << 8);
  };
  auto u32 = [&](std::size_t at) { return u16(at) | static_cast<std::size_t>(u16(at + 2)) << 16; };
  const std::size_t end = zip.size() - 22;
  std::size_t at = u32(end + 16);
  std::vector<HeaderFields> fields;
  for (unsigned i = 0; i < u16(end + 10); ++i) {
    fields.push_back({u16(at + 4) >> 8, (u16(at + 8) & 0x800) != 0});
    at += 46 + u16(at + 28) + u16(at + 30) + u16(at + 32);
  }
  return fields;
}

const std::string kGerman =
    "gr\xC3\xBC\xC3\x9F"
    "e-\xC3\xB1"
    "and\xC3\xBA.txt";                                                     // grüße-ñandú.txt
const std::string kJapanese = "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E.txt";  // 日本語.txt

// The same bytes without the flag, from Unix and from MS-DOS: the first a
// UTF-8 name, the second code page 437, on disk as in every message (on
// Windows the files get those names as wide characters).
TEST(MemberNames, TheSystemAnArchiveWasMadeOnSaysHowToReadItsNames) {
  TempDir tmp;
  const std::string german_as_dos =
      "gr\xE2\x94\x9C\xE2\x95\x9D\xE2\x94\x9C\xC6\x92"
      "e-\xE2\x94\x9C\xE2\x96\x92"
      "and\xE2\x94\x9C\xE2\x95\x91.txt";  // gr├╝├ƒe-├▒and├║.txt
  write_crafted_zip(tmp.path() / "UNIX.ZIP",
                    {{kGerman, "german", 0100644}, {"sub/" + kJapanese, "japanese", 0100644}});
  write_crafted_zip(tmp.path() / "DOS.ZIP", {{kGerman, "dos"}});
  const std::vector<std::string> unix_names = {kGerman, "sub/" + kJapanese};
  EXPECT_EQ(listed(pkunzip({"-v", "UNIX"}, tmp.path()).out), unix_names);
  EXPECT_EQ(tested(pkunzip({"-t", "UNIX"}, tmp.path()).out), unix_names);
  EXPECT_EQ(listed(pkunzip({"-v", "DOS"}, tmp.path()).out),
            std::vector<std::string>{german_as_dos});
  RunResult x = pkunzip({"-d", "out", "UNIX", "DOS"}, tmp.path());
  EXPECT_EQ(x.exit_code, 0) << x.out << x.err;
  EXPECT_EQ(tree(tmp.path() / "out"),
            (std::vector<std::string>{kGerman, german_as_dos, "sub", "sub/" + kJapanese}));
  EXPECT_EQ(read_file(tmp.path() / "out" / utf8_path(kGerman)), "german");
  EXPECT_EQ(read_file(tmp.path() / "out" / utf8_path("sub/" + kJapanese)), "japanese");
  EXPECT_EQ(read_file(tmp.path() / "out" / utf8_path(german_as_dos)), "dos");
  RunResult cat = pkunzip({"-c", "-i", "*/\xE6\x97\xA5*", "UNIX"}, tmp.path());
  EXPECT_EQ(cat.out, "japanese");
}

// Info-ZIP's zip on Linux stores each name's bytes as the file system holds
// them, UTF-8 here, says the archive was made on Unix and never sets the
// UTF-8 flag, in a UTF-8 locale and in the C locale alike. Such names are
// UTF-8 everywhere; a name whose bytes are not UTF-8 (a file named in code
// page 437, as a DOS archive unpacked byte for byte leaves it) is read as
// code page 437.
TEST(MemberNames, NamesFromInfoZipOnLinuxAreUtf8) {
  PKUNZIP_REQUIRE("zip");
  const std::vector<std::string> names = {kGerman, kJapanese, kDosShown};
  for (const char* locale : {"C.UTF-8", "C"}) {
    SCOPED_TRACE(locale);
    TempDir tmp;
    fs::create_directories(tmp.path() / "src");
    write_file(tmp.path() / "src" / utf8_path(kGerman), "german\n");
    write_file(tmp.path() / "src" / utf8_path(kJapanese), "japanese\n");
    write_file(tmp.path() / "src" / fs::path(kDos), "dos\n");
    tools_testing::RunOptions options;
    options.cwd = tmp.path() / "src";
    options.env_changes = {{"LC_ALL", locale}};
    RunResult z =
        tools_testing::run_program({"zip", "-q", "../U.ZIP", kGerman, kJapanese, kDos}, options);
    ASSERT_EQ(z.exit_code, 0) << z.err;
    const std::string zip = read_file(tmp.path() / "U.ZIP");
    for (const HeaderFields& f : central_fields(zip)) {
      EXPECT_EQ(f.host, 3u) << "made on Unix";
      EXPECT_FALSE(f.utf8_flag) << "zip now flags its names: this test no longer tries the rule";
    }
    EXPECT_EQ(central_fields(zip).size(), 3u);

    RunResult v = pkunzip({"-v", "U"}, tmp.path());
    EXPECT_EQ(v.exit_code, 0) << v.err;
    EXPECT_EQ(listed(v.out), names) << v.out;
    RunResult t = pkunzip({"-t", "U"}, tmp.path());
    EXPECT_EQ(t.exit_code, 0) << t.out << t.err;
    EXPECT_EQ(tested(t.out), names) << t.out;

    RunResult x = pkunzip({"-d", "out", "U"}, tmp.path());
    EXPECT_EQ(x.exit_code, 0) << x.out << x.err;
    std::vector<std::string> files = names;
    std::sort(files.begin(), files.end());
    EXPECT_EQ(tree(tmp.path() / "out"), files);
    EXPECT_EQ(read_file(tmp.path() / "out" / utf8_path(kGerman)), "german\n");
    EXPECT_EQ(read_file(tmp.path() / "out" / utf8_path(kJapanese)), "japanese\n");
    EXPECT_TRUE(contains(x.out, "extracting: " + kGerman + "\n")) << x.out;
    // The messages name them so too.
    RunResult again = pkunzip({"-d", "out", "U"}, tmp.path());
    EXPECT_EQ(again.exit_code, 1) << again.out << again.err;
    for (const std::string& name : names)
      EXPECT_TRUE(contains(again.err, "U.ZIP: " + name + ": ")) << again.err;

    struct Case {
      std::vector<std::string> picks;
      std::vector<std::string> members;
    } cases[] = {
        {{"-i",
          "gr\xC3\xBC\xC3\x9F"
          "e*"},
         {kGerman}},
        {{"-i", "\xE6\x97\xA5*"}, {kJapanese}},
        {{"-i", "\xC3\x84*"}, {kDosShown}},
        {{"-x",
          "*-\xC3\xB1"
          "and*"},
         {kJapanese, kDosShown}},
        // The bytes as code page 437 read them are no name.
        {{"-i", "gr\xE2\x94\x9C*"}, {}},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.picks[1]);
      std::vector<std::string> args = {"-t"};
      args.insert(args.end(), c.picks.begin(), c.picks.end());
      args.push_back("U");
      EXPECT_EQ(tested(pkunzip(args, tmp.path()).out), c.members);
    }
    RunResult cat = pkunzip({"-c", "-i",
                             "gr\xC3\xBC\xC3\x9F"
                             "e*",
                             "U.ZIP"},
                            tmp.path());
    EXPECT_EQ(cat.exit_code, 0) << cat.err;
    EXPECT_EQ(cat.out, "german\n");

    // A damaged member is named in the message that says so.
    std::string bad = zip;
    bad[bad.find("japanese\n")] ^= 1;
    write_file(tmp.path() / "BAD.ZIP", bad);
    RunResult damaged = pkunzip({"-t", "BAD"}, tmp.path());
    EXPECT_EQ(damaged.exit_code, 2);  // a damaged member, as unzip's
    EXPECT_TRUE(contains(damaged.out + damaged.err, kJapanese)) << damaged.out << damaged.err;
    EXPECT_FALSE(contains(damaged.out + damaged.err, "\xE2\x94")) << damaged.out << damaged.err;

    // Info-ZIP's unzip makes the same names of the UTF-8 ones.
    if (program_found("unzip")) {
      RunResult peer = run({"unzip", "-q", "U.ZIP", "-d", "peer"}, tmp.path());
      EXPECT_EQ(peer.exit_code, 0) << peer.err;
      std::vector<std::string> peer_files = tree(tmp.path() / "peer");
      for (const std::string& name : {kGerman, kJapanese})
        EXPECT_NE(std::find(peer_files.begin(), peer_files.end(), name), peer_files.end());
    }
  }
}

// Real archives from other systems, as the fixtures hold them: what they
// were made on decides how a name without the flag is read.
TEST(MemberNames, RealArchivesFromEverySystem) {
  const fs::path fixtures = fixtures_dir();
  if (fixtures.empty()) GTEST_SKIP() << "fixtures folder (TOOLS_FIXTURES_DIR) is absent";
  struct Case {
    const char* archive;
    std::vector<std::string> names;
  } cases[] = {
      // 7-Zip on Windows, made on FAT: a code page 437 name (Ölfässer),
      // a flagged UTF-8 one and ASCII.
      {"commons-compress/utf8-7zip-test.zip",
       {"ascii.txt", "\xC3\x96lf\xC3\xA4sser.txt", "\xE2\x82\xAC_for_Dollar.txt"}},
      // WinZip, made on FAT, with Unicode Path blocks for ä\, ä\³zip.zip
      // and ä\ü.txt.
      {"commons-compress/test-winzip.zip",
       {"doc.txt.gz", "doc2.txt", "\xC3\xA4\\", "\xC3\xA4\\\xC2\xB3zip.zip",
        "\xC3\xA4\\\xC3\xBC.txt"}},
      // OS X's Archive Utility: UTF-8 without the flag (世界).
      {"go-zip-testdata/utf8-osx.zip", {"\xE4\xB8\x96\xE7\x95\x8C"}},
      // Unix, names in GBK (中文) and Shift-JIS (日本), which are not UTF-8:
      // read as code page 437, as before (╓╨╬─, ô·ò╢).
      {"zip-rs/non_utf8.zip",
       {"\xE2\x95\x93\xE2\x95\xA8\xE2\x95\xAC\xE2\x94\x80",
        "\xC3\xB4\xC2\xB7\xC3\xB2\xE2\x95\xA2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.archive);
    const fs::path from = fixtures / c.archive;
    if (!fs::exists(from)) {
      ADD_FAILURE() << "missing fixture";
      continue;
    }
    TempDir tmp;
    fs::copy_file(from, tmp.path() / from.filename());
    const std::string file = from.filename().string();
    RunResult v = pkunzip({"-v", file}, tmp.path());
    EXPECT_EQ(v.exit_code, 0) << v.err;
    EXPECT_EQ(listed(v.out), c.names) << v.out;
    RunResult t = pkunzip({"-t", file}, tmp.path());
    EXPECT_EQ(t.exit_code, 0) << t.out << t.err;
    EXPECT_EQ(tested(t.out), c.names) << t.out;
    // Extraction writes them so: '\\' is a separator, a folder entry ends in one.
    RunResult x = pkunzip({"-d", "out", file}, tmp.path());
    EXPECT_EQ(x.exit_code, 0) << x.out << x.err;
    std::vector<std::string> files;
    for (std::string name : c.names) {
      std::replace(name.begin(), name.end(), '\\', '/');
      if (name.back() == '/') name.pop_back();
      files.push_back(name);
    }
    std::sort(files.begin(), files.end());
    EXPECT_EQ(tree(tmp.path() / "out"), files);
  }
}

}  // namespace
}  // namespace pkunzip_test
