// pkunzip -v as a program: archives made by Info-ZIP zip, DOS-style names,
// exit statuses, messages, and the real archives of the fixtures folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iostream>
#include <map>
#include <regex>
#include <sstream>

#include "pkunzip/tests/list_test_support.h"
#include "ziplib/container/central_directory.h"
#include "ziplib/container/zip_methods.h"

namespace list_test {
namespace {

// GTEST_SKIP returns from the function it stands in, so this belongs directly in a TEST body,
// ahead of the first shell() call that needs the program. The macro is a bare if, so an else
// written after it would bind to it.
#define REQUIRE_PROGRAM(name) \
  if (!have(name)) GTEST_SKIP() << name << " is not installed"

// The arguments go to run() as a list and not through shell(), so patterns such as "*" and "X?"
// are left for pkunzip to match.
ProcessResult pkunzip(const std::vector<std::string>& args, const fs::path& cwd) {
  std::vector<std::string> argv = {pkunzip_binary()};
  argv.insert(argv.end(), args.begin(), args.end());
  return run(argv, cwd);
}

// Splits the listing into sections, each as (path, member lines trimmed).
struct Section {
  // The text after "Searching ZIP: " as printed, which for a long name includes the bracketed
  // part, as in "sub/XY~1.ZIP (x y.zip)".
  std::string path;
  std::vector<std::string> members;
  std::string totals;
};
// The number of dashed lines seen since the last "Searching ZIP: " line tells what a line is: 0
// means column heads, which are dropped, 1 means members, 2 means totals. Lines ahead of the first
// section are dropped too, so a test that cares about them must look at the raw output.
std::vector<Section> sections(const std::string& out) {
  std::vector<Section> result;
  std::istringstream in(out);
  std::string line;
  int separators = 0;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // On a blank line find_first_not_of gives npos, and substr would throw on it; capped at the
    // line's size it yields an empty string instead.
    std::string t = line.substr(std::min(line.find_first_not_of(' '), line.size()));
    if (t.rfind("Searching ZIP: ", 0) == 0) {
      // 15 is the length of "Searching ZIP: ". The separator count starts again here, or the next
      // section's heads would be taken for totals.
      result.push_back({t.substr(15), {}, {}});
      separators = 0;
    } else if (!t.empty() && t[0] == '-') {
      ++separators;
    } else if (!result.empty() && separators == 1) {
      result.back().members.push_back(t);
    } else if (!result.empty() && separators == 2) {
      // A later line replaces an earlier one, even if it is blank, so the totals must be the last
      // line of their section.
      result.back().totals = t;
    }
  }
  return result;
}

// Reads the second blank-separated word: "0000020000  Deflate ..." gives "Deflate". A line with
// fewer than two words gives an empty string.
std::string method_of(const std::string& member_line) {
  std::istringstream in(member_line);
  std::string length, method;
  in >> length >> method;
  return method;
}

TEST(ListCommand, ListsInfoZipArchives) {
  REQUIRE_PROGRAM("zip");
  Folder dir;
  // 20000 equal bytes shrink well, so zip deflates this member; the one byte of b.txt cannot get
  // smaller and is stored even at -9. DEFL.ZIP thus shows both methods.
  write_file(dir / "src/a.txt", std::string(20000, 'a'));
  write_file(dir / "src/b.txt", "b");
  write_file(dir / "src/empty", "");
  fs::create_directories(dir / "src/sub");
  // Running inside src keeps "src/" out of the member names. The other archives cover a folder
  // entry and an empty file, forced Zip64 (-fz), an archive comment added afterwards, and an
  // encrypted member.
  ASSERT_EQ(shell("cd src && zip -q -9 ../DEFL.ZIP a.txt b.txt && zip -q -0 ../stored.zip a.txt && "
                  "zip -q -r ../Folders.Zip sub empty && zip -q -fz ../z64.zip a.txt && "
                  "echo 'a comment, with commas' | zip -q -z ../DEFL.ZIP && "
                  "zip -q -P secret ../crypt.zip b.txt",
                  dir.path()),
            0);
  ProcessResult r = pkunzip({"-v", "*"}, dir.path());
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  std::vector<Section> s = sections(r.out);
  ASSERT_EQ(s.size(), 5u) << r.out;
  // Byte order of the names as on disk.
  EXPECT_EQ(s[0].path, "DEFL.ZIP");
  // Capitals sort before small letters in byte order, so "Folders.Zip" comes ahead of "crypt.zip";
  // an order that ignored case would swap them.
  EXPECT_EQ(s[1].path, "Folders.Zip");
  EXPECT_EQ(s[2].path, "crypt.zip");
  EXPECT_EQ(s[3].path, "stored.zip");
  EXPECT_EQ(s[4].path, "z64.zip");
  ASSERT_EQ(s[0].members.size(), 2u);
  EXPECT_EQ(method_of(s[0].members[0]), "Deflate");
  EXPECT_EQ(method_of(s[0].members[1]), "Stored");
  // The length is padded with zeros to ten digits, so 20000 becomes 0000020000.
  EXPECT_EQ(s[0].members[0].rfind("0000020000", 0), 0u) << s[0].members[0];
  EXPECT_EQ(r.out.find("comment"), std::string::npos);  // the archive comment is not listed
  ASSERT_EQ(s[1].members.size(), 2u);
  EXPECT_NE(s[1].members[0].find(" sub/"), std::string::npos);
  EXPECT_EQ(s[1].members[1].rfind("0000000000  Stored", 0), 0u) << s[1].members[1];
  ASSERT_EQ(s[2].members.size(), 1u);
  // The star before the name marks the encrypted member.
  EXPECT_NE(s[2].members[0].find(" * b.txt"), std::string::npos) << s[2].members[0];
  EXPECT_EQ(method_of(s[4].members[0]), "Deflate");
  EXPECT_NE(s[4].totals.find("1 file"), std::string::npos);
  // Everything on standard output is part of a section; every line ends in CR LF.
  EXPECT_EQ(r.out.rfind("Searching ZIP: ", 0), 0u);
  EXPECT_EQ(r.out.substr(r.out.size() - 2), "\r\n");
  Decision d = decide(r.out);
  EXPECT_EQ(d.candidates, (std::vector<std::string>{"DEFL", "Folders", "crypt", "stored", "z64"}));
}

TEST(ListCommand, DosStyleNamesAndSeveralSpecs) {
  REQUIRE_PROGRAM("zip");
  Folder dir;
  write_file(dir / "f", "data");
  ASSERT_EQ(shell("mkdir -p Old/Arch && zip -q Old/Arch/One.zip f && zip -q Old/Arch/TWO.ZIP f && "
                  "zip -q three.zip f "
                  "&& zip -q four.zip.bak f && zip -q x1.zip f && zip -q x22.zip f",
                  dir.path()),
            0);
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> paths;
    int exit_code;
  } cases[] = {
      {{"-v", "OLD/ARCH/*"}, {"OLD/ARCH/One.zip", "OLD/ARCH/TWO.ZIP"}, 0},
      {{"-v", "old/arch/one"}, {"old/arch/One.zip"}, 0},
      {{"-v", "THREE"}, {"three.zip"}, 0},
      {{"-v", "X?"}, {"x1.zip"}, 0},
      {{"-v", "X*", "THREE.ZIP"}, {"x1.zip", "x22.zip", "three.zip"}, 0},
      {{"three.zip", "-v"}, {"three.zip"}, 0},
      // A name that finds no archive: 9, as unzip's "not found".
      {{"-v", "FOUR"}, {}, 9},
      {{"-v", "NOTHING*", "THREE"}, {"three.zip"}, 9},
      {{"-v", "NOPE/*"}, {}, 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[1]);
    ProcessResult r = pkunzip(c.args, dir.path());
    EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
    std::vector<std::string> paths;
    for (const Section& s : sections(r.out)) paths.push_back(s.path);
    EXPECT_EQ(paths, c.paths);
    if (c.exit_code != 0) {
      EXPECT_NE(r.err.find("pkunzip: "), std::string::npos);
    }
  }
}

TEST(ListCommand, LongNamesShowTheirShortNameFirst) {
  REQUIRE_PROGRAM("zip");
  Folder dir;
  write_file(dir / "f", "data");
  ASSERT_EQ(shell("mkdir Sub && zip -q Sub/PLAIN.ZIP f && zip -q 'Sub/a,b.zip' f && "
                  "zip -q 'Sub/x y.zip' f",
                  dir.path()),
            0);
  ProcessResult r = pkunzip({"-v", "sub/*"}, dir.path());
  EXPECT_EQ(r.exit_code, 0) << r.err;
  std::vector<std::string> paths;
  for (const Section& s : sections(r.out)) paths.push_back(s.path);
  // The folder part as typed, then the short name; the name on disk
  // sanitised in brackets.
  EXPECT_EQ(paths, (std::vector<std::string>{"sub/PLAIN.ZIP", "sub/AFGDE9~2.ZIP (a?b.zip)",
                                             "sub/XVWBFN~1.ZIP (x y.zip)"}));
  // Read from the folder itself, the window holds each short name, and
  // each names its archive alone.
  r = pkunzip({"-v", "*"}, dir / "Sub");
  EXPECT_EQ(decide(r.out).candidates, (std::vector<std::string>{"PLAIN", "AFGDE9~2", "XVWBFN~1"}));
  r = pkunzip({"-v", "XVWBFN~1*"}, dir / "Sub");
  paths.clear();
  for (const Section& s : sections(r.out)) paths.push_back(s.path);
  EXPECT_EQ(paths, std::vector<std::string>{"XVWBFN~1.ZIP (x y.zip)"});
}

TEST(ListCommand, BadArchivesGiveAMessageAndNoSection) {
  REQUIRE_PROGRAM("zip");
  Folder dir;
  write_file(dir / "f", std::string(3000, 'f'));
  ASSERT_EQ(shell("zip -q GOOD.ZIP f && head -c 100 GOOD.ZIP > CUT.ZIP && "
                  "printf 'not an archive at all, just text' > TEXT.ZIP && : > EMPTY.ZIP && "
                  "mkdir DIR.ZIP && zip -q LAST.ZIP f",
                  dir.path()),
            0);
  ProcessResult r = pkunzip({"-v", "*"}, dir.path());
  // The worst of them: the archive cut short (51) over the files that are
  // no archives (9).
  EXPECT_EQ(r.exit_code, 51);
  std::vector<Section> s = sections(r.out);
  ASSERT_EQ(s.size(), 2u) << r.out;
  EXPECT_EQ(s[0].path, "GOOD.ZIP");
  EXPECT_EQ(s[1].path, "LAST.ZIP");
  for (const char* name : {"CUT.ZIP: ", "TEXT.ZIP: ", "EMPTY.ZIP: "})
    EXPECT_NE(r.err.find(std::string("pkunzip: ") + name), std::string::npos) << name << r.err;
  EXPECT_EQ(decide(r.out).candidates, (std::vector<std::string>{"GOOD", "LAST"}));

  // A folder named like an archive is not an archive when named exactly.
  r = pkunzip({"-v", "DIR.ZIP"}, dir.path());
  EXPECT_NE(r.exit_code, 0);
  EXPECT_EQ(r.out, "");
}

TEST(ListCommand, UsageHelpAndVersion) {
  Folder dir;
  // A usage error is two lines on standard error, what was wrong and where
  // help is, and exit status 10, as unzip's.
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    bool usage_error;
    std::string on_stdout;
  } cases[] = {
      {{}, 10, true, ""},
      {{"-v"}, 10, true, ""},
      {{"-d"}, 10, true, ""},
      {{"-k", "X"}, 10, true, ""},  // -q is an option now; -k is not
      {{"-v", "-i", "*", "X"}, 10, true, ""},
      {{"-i"}, 10, true, ""},
      {{"-v", "-t", "X"}, 10, true, ""},
      {{"-h"}, 0, false, "Usage: pkunzip -v"},
      {{"--help"}, 0, false, "Usage: pkunzip -v"},
      {{"--version"}, 0, false, "pkunzip 1"},
  };
  for (const Case& c : cases) {
    ProcessResult r = pkunzip(c.args, dir.path());
    std::string what = c.args.empty() ? "(none)" : c.args[0];
    EXPECT_EQ(r.exit_code, c.exit_code) << what;
    EXPECT_EQ(r.err.find("Usage:"), std::string::npos) << what << r.err;
    if (c.usage_error) {
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 2) << what << r.err;
      EXPECT_EQ(r.err.rfind("pkunzip: ", 0), 0u) << what << r.err;
      EXPECT_TRUE(r.err.ends_with("\nTry 'pkunzip -h' for help.\n")) << what << r.err;
    } else {
      EXPECT_EQ(r.err, "") << what;
    }
    if (c.on_stdout.empty())
      EXPECT_EQ(r.out, "") << what;
    else
      EXPECT_EQ(r.out.rfind(c.on_stdout, 0), 0u) << what << r.out;
  }
}

TEST(ListCommand, ListingReadsOnlyTheDirectory) {
  // A member whose data is gone (zeroed) lists all the same: only the
  // central directory is read.
  REQUIRE_PROGRAM("zip");
  Folder dir;
  write_file(dir / "big", std::string(1 << 20, 'q'));
  // -0 keeps the megabyte uncompressed, so the zeros at bytes 100 to 100099 fall well inside the
  // member's data. Deflated, the archive would be so small that they would run over the directory.
  // conv=notrunc keeps what follows the zeros, and bs=1 makes seek and count plain byte numbers.
  ASSERT_EQ(shell("zip -q -0 B.ZIP big && dd if=/dev/zero of=B.ZIP bs=1 seek=100 count=100000 "
                  "conv=notrunc",
                  dir.path()),
            0);
  ProcessResult r = pkunzip({"-v", "B"}, dir.path());
  EXPECT_EQ(r.exit_code, 0) << r.err;
  ASSERT_EQ(sections(r.out).size(), 1u);
}

TEST(ListCommand, UnreadableArchiveAndFullOutput) {
  REQUIRE_PROGRAM("zip");
  Folder dir;
  write_file(dir / "f", "data");
  ASSERT_EQ(shell("zip -q A.ZIP f && zip -q B.ZIP f && cp A.ZIP C.ZIP && chmod 000 B.ZIP && "
                  "chmod 755 .",
                  dir.path()),
            0);
  // As root every file is readable: drop to nobody for the refused open.
  if (have("setpriv")) {
    ProcessResult r = run({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                           pkunzip_binary(), "-v", "*"},
                          dir.path());
    if (r.exit_code >= 126 || r.err.find("setpriv:") != std::string::npos) {
      std::cerr << "could not run pkunzip as nobody here (" << r.err
                << "); the unreadable-file case is not checked\n";
    } else {
      EXPECT_EQ(r.exit_code, 9);  // as unzip's "cannot find or open"
      EXPECT_NE(r.err.find("pkunzip: B.ZIP: cannot open: Permission denied"), std::string::npos)
          << r.err;
      std::vector<Section> s = sections(r.out);
      ASSERT_EQ(s.size(), 2u);
      EXPECT_EQ(s[0].path, "A.ZIP");
      EXPECT_EQ(s[1].path, "C.ZIP");
    }
  }
  // A listing that cannot be written is a failure with a message.
  if (fs::exists("/dev/full")) {
    ProcessResult r =
        run({"sh", "-c", "'" + pkunzip_binary() + "' -v A.ZIP > /dev/full"}, dir.path());
    EXPECT_EQ(r.exit_code, 50);
    EXPECT_NE(r.err.find("pkunzip: cannot write to standard output: No space left on device"),
              std::string::npos)
        << r.err;
  }
}

// The methods Info-ZIP's zipinfo -v names for a fixture, in our names, with
// counts: parsed from the manifest's "none (stored) x7; shrunk x8" column.
std::map<std::string, int> manifest_methods(const std::string& text) {
  // Counts are added up per name, since several texts can end in the same one. "none (stored) x7;
  // shrunk x8" gives Stored 7 and Shrunk 8.
  std::map<std::string, int> counts;
  static const std::map<std::string, std::string> names = {
      {"none (stored)", "Stored"},
      {"shrunk", "Shrunk"},
      {"tokenized", "Tokenize"},
      {"deflated", "Deflate"},
      {"deflated (enhanced-64k)", "Deflate64"},
      {"bzipped", "BZip2"},
      {"LZMA", "LZMA"},
      {"PPMd-ed", "PPMd"},
      {"unknown (93)", "Zstd"},
      {"unknown (95)", "XZ"},
  };
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find("; ", pos);
    // The last entry has no "; " after it and runs to the end of the text; pos then becomes size +
    // 2, which ends the loop.
    if (end == std::string::npos) end = text.size();
    std::string part = text.substr(pos, end - pos);
    pos = end + 2;
    // The last " x" is taken, so one inside a method name does no harm. Each entry must end in "
    // x" and a number, or std::stoi throws.
    std::size_t x = part.rfind(" x");
    std::string name = part.substr(0, x);
    int n = std::stoi(part.substr(x + 2));
    std::smatch m;
    // Whatever follows "imploded" is dropped, so its variants are counted together as Implode.
    if (name.rfind("imploded", 0) == 0) {
      name = "Implode";
    } else if (std::regex_search(name, m, std::regex("reduced \\(factor (\\d)\\)"))) {
      name = "Reduce" + m[1].str();
    } else if (std::regex_search(name, m, std::regex("^unknown \\((\\d+)\\)$")) &&
               !names.count(name)) {
      // A method number outside the table is expected as the bare number: "unknown (12)" becomes
      // "12". Numbers 93 and 95 are in the table and take the next branch.
      name = m[1].str();
    } else if (names.count(name)) {
      name = names.at(name);
    } else {
      // This does not stop the test; the name is counted as it stands.
      ADD_FAILURE() << "method name not known to the test: " << name;
    }
    counts[name] += n;
  }
  return counts;
}

// zipinfo counts a WinZip AES member as method 99; the listing names the
// method under the encryption, from the member's 0x9901 field.
std::map<std::string, int> aes_as_inner_methods(std::map<std::string, int> counts,
                                                const fs::path& archive) {
  if (!counts.count("99")) return counts;
  ziplib::OpenedArchive opened = ziplib::open_archive(archive.string());
  for (const ziplib::ZipEntry& e : opened.archive.entries) {
    if (e.method != ziplib::kMethodAes || !e.aes) continue;
    if (--counts["99"] == 0) counts.erase("99");
    ++counts[ziplib::method_name(e.compression_method())];
  }
  return counts;
}

TEST(ListCommand, EveryFixtureListsWithZipinfosMethodsOrFailsClearly) {
  const fs::path fixtures = fixtures_dir();
  if (fixtures.empty() || !fs::exists(fixtures / "MANIFEST.tsv"))
    GTEST_SKIP() << "fixtures folder (TOOLS_FIXTURES_DIR) is absent";
  std::ifstream manifest(fixtures / "MANIFEST.tsv");
  std::string line;
  std::getline(manifest, line);  // column names
  int listed = 0, refused = 0;
  while (std::getline(manifest, line)) {
    std::vector<std::string> cols;
    std::stringstream fields(line);
    for (std::string f; std::getline(fields, f, '\t');) cols.push_back(f);
    ASSERT_GE(cols.size(), 10u);
    const std::string path = cols[0], methods = cols[7], unzip_t = cols[9];
    SCOPED_TRACE(path);
    // Give the exact name (the DOS rules would add .ZIP to a name without a dot).
    const fs::path file = fixtures / path;
    if (file.filename().string().find('.') == std::string::npos) continue;
    ProcessResult r = pkunzip({"-v", file.filename().string()}, file.parent_path());
    // Every line of the output keeps the rules, whatever the archive.
    Decision d = decide(r.out);
    if (r.exit_code == 0) {
      ++listed;
      EXPECT_EQ(r.err, "");
      std::vector<Section> s = sections(r.out);
      ASSERT_EQ(s.size(), 1u);
      std::map<std::string, int> got;
      for (const std::string& m : s[0].members) got[method_of(m)]++;
      if (!methods.empty() && methods[0] != '(') {
        EXPECT_EQ(got, aes_as_inner_methods(manifest_methods(methods), file));
      } else if (methods == "(volume of a split set)") {
        // A segment lists its whole set, as the set's .zip does (whose
        // own row gives the methods).
        const std::string set = file.stem().string() + ".zip";
        EXPECT_EQ(r.out, pkunzip({"-v", set}, file.parent_path()).out);
        EXPECT_NE(r.out.find(" (" + set + ")\r\n"), std::string::npos) << r.out;
      } else {
        // zipinfo lists nothing for an archive without members either.
        EXPECT_TRUE(s[0].members.empty()) << "listed, but zipinfo lists nothing: " << methods;
      }
      EXPECT_EQ(d.shown.size(), 1u);
      bool imploded = got.count("Implode") > 0;
      EXPECT_EQ(d.candidates.size(), imploded ? 0u : 1u);
      for (const std::string& m : s[0].members) {
        ASSERT_GE(m.size(), 10u);
        EXPECT_NE(m[9], ' ') << m;
      }
    } else {
      ++refused;
      // Not an archive (9), cut short (51), damaged (3) or in a form not
      // read here (81).
      EXPECT_TRUE(r.exit_code == 9 || r.exit_code == 51 || r.exit_code == 3 || r.exit_code == 81)
          << r.exit_code;
      EXPECT_EQ(r.out, "") << "a refused archive must print nothing on standard output";
      EXPECT_EQ(r.err.rfind("pkunzip: " + file.filename().string() + ": ", 0), 0u) << r.err;
      // Archives that Info-ZIP's own tester accepts must be listed.
      EXPECT_NE(unzip_t, "pass") << r.err;
    }
  }
  EXPECT_GT(listed, 50);
  EXPECT_GT(refused, 5);
}

}  // namespace
}  // namespace list_test
