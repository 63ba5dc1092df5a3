// pkunzip over every archive of the fixtures folder: what must pass, what
// must be reported, the bytes against the original files, and our -c output
// against Info-ZIP unzip and 7-Zip wherever those can decode.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "pkunzip/tests/decode_test_support.h"

namespace pkunzip_test {
namespace {

struct ManifestRow {
  std::string path;     // relative to the fixtures folder
  std::string methods;  // as zipinfo -v names them; empty for files that are not archives
  std::string unzip_t;  // "pass" or "FAIL ..."
  std::string sevenzip_t;
};

// MANIFEST.tsv: a header line, then one tab-separated row per file.
std::vector<ManifestRow> read_manifest(const fs::path& dir) {
  std::ifstream in(dir / "MANIFEST.tsv");
  std::string line;
  std::getline(in, line);
  std::vector<ManifestRow> rows;
  while (std::getline(in, line)) {
    std::vector<std::string> cols;
    std::stringstream ss(line);
    std::string col;
    while (std::getline(ss, col, '\t')) cols.push_back(col);
    if (cols.size() < 11) continue;
    rows.push_back({cols[0], cols[7], cols[9], cols[10]});
  }
  return rows;
}

// Archives that are damaged on purpose, or whose methods or encryption we
// do not decode: each must fail, and the output must say so. An empty
// keyword means the archive as a whole is refused: then standard error must
// name it.
const std::map<std::string, std::string>& expected_failures() {
  static const std::map<std::string, std::string> table = {
      // Two entries share one local header.
      {"commons-compress/COMPRESS-227.zip", ""},
      // No end-of-central-directory record, or no ZIP at all.
      {"commons-compress/COMPRESS-351.zip", ""},
      {"commons-compress/COMPRESS-546.zip", ""},
      {"commons-compress/COMPRESS-548.zip", ""},
      {"commons-compress/COMPRESS-647/test.zip", ""},
      {"commons-compress/invalid-zip.zip", ""},
      {"defacto2-server/EMPTY.ZIP", ""},
      // The directory's offsets or counts are wrong.
      {"commons-compress/org/apache/commons/compress/zip/ZipFile-method.zip", ""},
      {"go-zip-testdata/test-badbase.zip", ""},
      {"go-zip-testdata/test-baddirsz.zip", ""},
      {"zip-rs/deflate64_issue_25.zip", ""},
      {"zip-rs/invalid_cde_number_of_files_allocation_greater_offset.zip", ""},
      {"zip-rs/invalid_offset.zip", ""},
      {"zip-rs/invalid_offset2.zip", ""},
      {"zip-rs/raw_deflate64_index_out_of_bounds.zip", ""},
      // A stored member whose data descriptor gives other sizes than the
      // central directory.
      {"commons-compress/bla-stored-dd-sizes-differ.zip", ""},
      // A method nobody here decodes.
      {"commons-compress/moby.zip", "unsupported method 7"},
      // A traditional password none of the known ones opens.
      {"commons-compress/password-encrypted.zip", "password"},
      // The encryption flag is set on plain data.
      {"zip-rs/ignore_encryption_flag.zip", "password"},
  };
  return table;
}

// Damaged archives that a reader may recover or report: the directory's
// offset of the second member leaves out the first member's data
// descriptor, so no local header is where it points (Info-ZIP and 7-Zip
// refuse them). Finding the header a descriptor's length further on is a
// repair; if it is made, the CRC check still vouches for the bytes.
const std::set<std::string> kRecoverable = {
    "commons-compress/bla-stored-dd-contradicts-actualsize.zip",
    "commons-compress/bla-stored-dd-nosig.zip",
    "commons-compress/bla-stored-dd.zip",
};

const std::vector<std::string> kPasswords = {"test", "12345678", "password", "helloworld"};

std::vector<ManifestRow> archives_in_manifest(const fs::path& dir) {
  std::vector<ManifestRow> out;
  for (const ManifestRow& row : read_manifest(dir)) {
    if (!row.methods.empty() && fs::is_regular_file(dir / row.path)) out.push_back(row);
  }
  return out;
}

// pkunzip ARGS... ARCHIVE; when that fails for want of a password, again with
// each known one, until one works. Returns the last run.
RunResult with_known_passwords(std::vector<std::string> args, const fs::path& archive,
                               const fs::path& cwd) {
  std::vector<std::string> argv = {pkunzip_binary()};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<std::string> plain = argv;
  plain.push_back(archive.string());
  RunResult r = run(plain, cwd);
  if (r.exit_code == 0 || !contains(r.out + r.err, "password")) return r;
  for (const std::string& pw : kPasswords) {
    std::vector<std::string> with = argv;
    with.insert(with.end(), {"-s", pw, archive.string()});
    r = run(with, cwd);
    if (r.exit_code == 0) return r;
  }
  return r;
}

std::vector<std::string> member_lines(const std::string& out) {
  std::vector<std::string> lines;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("  testing: ", 0) == 0) lines.push_back(line);
  }
  return lines;
}

fs::path require_fixtures() {
  fs::path dir = fixtures_dir();
  if (dir.empty() || !fs::exists(dir / "MANIFEST.tsv")) return {};
  return dir;
}

TEST(Fixtures, EverySoundArchivePassesAndTheOthersAreReported) {
  fs::path dir = require_fixtures();
  if (dir.empty())
    GTEST_SKIP() << "fixtures folder not found (TOOLS_FIXTURES_DIR=" TOOLS_FIXTURES_DIR ")";
  TempDir tmp;
  std::set<std::string> seen;
  int passed = 0, reported = 0;
  for (const ManifestRow& row : archives_in_manifest(dir)) {
    SCOPED_TRACE(row.path);
    seen.insert(row.path);
    RunResult r = with_known_passwords({"-t"}, dir / row.path, tmp.path());
    ASSERT_FALSE(r.timed_out);
    ASSERT_LT(r.exit_code, 128) << "killed by a signal";
    ASSERT_GE(r.exit_code, 0);
    auto failure = expected_failures().find(row.path);
    std::vector<std::string> lines = member_lines(r.out);
    if (kRecoverable.count(row.path)) {
      if (r.exit_code != 0) {
        EXPECT_TRUE(contains(r.out, "local header")) << r.out << r.err;
      } else {
        EXPECT_TRUE(contains(r.out, "No errors detected")) << r.out;
      }
      continue;
    }
    if (failure == expected_failures().end()) {
      EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
      for (const std::string& l : lines) EXPECT_TRUE(l.ends_with("   OK")) << l;
      EXPECT_TRUE(contains(r.out, "No errors detected")) << r.out;
      ++passed;
      continue;
    }
    ++reported;
    EXPECT_NE(r.exit_code, 0) << r.out << r.err;
    const std::string& keyword = failure->second;
    if (keyword.empty()) {
      // Refused whole (a message naming it, no member lines), or some
      // member failed.
      bool member_failed = false;
      for (const std::string& l : lines) member_failed |= !l.ends_with("   OK");
      if (!member_failed) {
        EXPECT_TRUE(contains(r.err, row.path)) << "no message names the archive: " << r.err;
        EXPECT_TRUE(lines.empty()) << "an unreadable archive lists no members: " << r.out;
      }
    } else {
      bool said = false;
      for (const std::string& l : lines) {
        if (!l.ends_with("   OK") && contains(l, keyword)) said = true;
      }
      EXPECT_TRUE(said) << "no member line says '" << keyword << "':\n" << r.out << r.err;
    }
  }
  for (const auto& [path, keyword] : expected_failures()) {
    EXPECT_TRUE(seen.count(path)) << "listed as failing but not in the manifest: " << path;
  }
  EXPECT_GT(passed, 80);
  // Every archive the table lists as failing was met and reported (as more
  // of them came to be read, AES, PPMd and split sets, the table shrank).
  EXPECT_EQ(reported, static_cast<int>(expected_failures().size()));
  EXPECT_GE(reported, 15);
}

// Extraction of every archive: nothing crashes, nothing lands outside the
// folder given with -d, every archive -t passes extracts in full, except
// where extraction itself declines a member, which it must then say.
TEST(Fixtures, ExtractingEveryArchiveStaysInsideItsFolder) {
  fs::path dir = require_fixtures();
  if (dir.empty())
    GTEST_SKIP() << "fixtures folder not found (TOOLS_FIXTURES_DIR=" TOOLS_FIXTURES_DIR ")";
  // Sound archives that still do not extract in full, and what we say.
  const std::map<std::string, std::string> declined = {
      // A link to "../target", outside the folder.
      {"go-zip-testdata/symlink.zip", "leads outside the folder"},
      // "a/b" is a file and then a folder.
      {"go-zip-testdata/dupdir.zip", "not a folder"},
      // Names holding control bytes.
      {"zip-rs/zip64_magic_in_filename_1.zip", "control character"},
      {"zip-rs/zip64_magic_in_filename_2.zip", "control character"},
      {"zip-rs/zip64_magic_in_filename_3.zip", "control character"},
      {"zip-rs/zip64_magic_in_filename_4.zip", "control character"},
      {"zip-rs/zip64_magic_in_filename_5.zip", "control character"},
  };
  TempDir tmp;
  fs::create_directories(tmp.path() / "cwd");
  int extracted = 0, index = 0;
  for (const ManifestRow& row : archives_in_manifest(dir)) {
    SCOPED_TRACE(row.path);
    fs::path out = tmp.path() / "out" / std::to_string(++index);
    RunResult r = with_known_passwords({"-d", out.string()}, dir / row.path, tmp.path() / "cwd");
    ASSERT_FALSE(r.timed_out);
    ASSERT_LT(r.exit_code, 128) << "killed by a signal";
    auto decline = declined.find(row.path);
    if (kRecoverable.count(row.path)) {
      continue;  // either way; the checks of the whole tree below still apply
    } else if (expected_failures().count(row.path)) {
      EXPECT_NE(r.exit_code, 0) << r.out;
    } else if (decline != declined.end()) {
      EXPECT_NE(r.exit_code, 0) << r.out;
      EXPECT_TRUE(contains(r.err, decline->second)) << r.err;
    } else {
      EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
      ++extracted;
    }
  }
  // Only the folders made by -d exist; the working folder stays empty.
  EXPECT_TRUE(fs::is_empty(tmp.path() / "cwd"));
  std::vector<std::string> top;
  for (const auto& de : fs::directory_iterator(tmp.path())) top.push_back(de.path().filename());
  std::sort(top.begin(), top.end());
  EXPECT_EQ(top, (std::vector<std::string>{"cwd", "out"}));
  // The links made lead to a place inside the archive's own folder.
  int links = 0;
  for (const auto& de : fs::recursive_directory_iterator(tmp.path() / "out")) {
    if (!de.is_symlink()) continue;
    ++links;
    fs::path target = fs::read_symlink(de.path());
    EXPECT_TRUE(target.is_relative()) << de.path();
    fs::path archive_folder =
        tmp.path() / "out" / fs::relative(de.path(), tmp.path() / "out").begin()->string();
    fs::path reached = (de.path().parent_path() / target).lexically_normal();
    EXPECT_EQ(reached.lexically_relative(archive_folder).begin()->string().rfind("..", 0),
              std::string::npos)
        << de.path() << " -> " << target;
  }
  EXPECT_EQ(links, 1) << "zip-rs/symlink.zip's bar -> foo";
  EXPECT_GT(extracted, 70);
}

// Case-insensitive lookup of a file name in a folder.
fs::path find_original(const fs::path& folder, std::string name) {
  if (name == "TEST~1.JPE") name = "TEST.JPEG";  // PKZIP's 8.3 name for it
  auto lower = [](std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  };
  for (const auto& de : fs::directory_iterator(folder)) {
    if (lower(de.path().filename().string()) == lower(name)) return de.path();
  }
  return {};
}

TEST(Fixtures, ExtractedBytesEqualTheOriginals) {
  fs::path dir = require_fixtures();
  if (dir.empty())
    GTEST_SKIP() << "fixtures folder not found (TOOLS_FIXTURES_DIR=" TOOLS_FIXTURES_DIR ")";
  TempDir tmp;
  // The original of the two lorem-ipsum archives is kept compressed.
  fs::path lorem = tmp.path() / "lorem-ipsum.txt";
  if (fs::exists(dir / "commons-compress/lorem-ipsum.txt.bz2")) {
    run_python("import bz2, sys; open(sys.argv[2], 'wb').write(bz2.open(sys.argv[1]).read())",
               {(dir / "commons-compress/lorem-ipsum.txt.bz2").string(), lorem.string()},
               tmp.path());
  }
  struct Set {
    std::string folder;  // where the archives are
    std::string prefix;  // archives whose names start with this (empty: the exact names below)
    std::vector<std::string> names;
    fs::path originals;        // a folder, or one file that every member equals
    bool every_member = true;  // false: members without an original are not compared
  };
  const std::vector<Set> sets = {
      {"defacto2-server", "PKZ", {}, dir / "defacto2-server/uncompress"},
      {"defacto2-server", "", {"IMPLODE.ZIP"}, dir / "defacto2-server/uncompress"},
      {"defacto2-archive", "HW", {}, dir / "defacto2-archive"},
      {"commons-compress", "", {"SHRUNK.ZIP"}, dir / "commons-compress"},
      {"commons-compress", "", {"lorem-ipsum-implode.zip", "lorem-ipsum-deflate64.zip"}, lorem},
      {"zip-rs/legacy", "", {"implode.zip", "reduce.zip", "shrink.zip"}, dir / "zip-rs/folder"},
      // The picture has its original; the text member has none.
      {"go-zip-testdata",
       "",
       {"test.zip", "test-prefix.zip", "test-trailing-junk.zip"},
       dir / "go-zip-testdata",
       false},
  };
  int compared = 0, archives = 0;
  std::set<std::size_t> seen_bytes;
  for (const Set& set : sets) {
    std::vector<fs::path> zips;
    if (!fs::is_directory(dir / set.folder)) continue;
    for (const auto& de : fs::directory_iterator(dir / set.folder)) {
      std::string n = de.path().filename().string();
      bool wanted = set.prefix.empty()
                        ? std::find(set.names.begin(), set.names.end(), n) != set.names.end()
                        : n.rfind(set.prefix, 0) == 0 && n.ends_with(".ZIP");
      if (wanted) zips.push_back(de.path());
    }
    std::sort(zips.begin(), zips.end());
    for (const fs::path& zip : zips) {
      // Several PKZIP archives are byte-identical copies of one another:
      // one of each is enough.
      if (!seen_bytes.insert(std::hash<std::string>{}(read_file(zip))).second) continue;
      SCOPED_TRACE(zip.string());
      ++archives;
      fs::path out = tmp.path() / ("x" + std::to_string(archives));
      RunResult r = run({pkunzip_binary(), "-d", out.string(), zip.string()}, tmp.path());
      EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
      for (const auto& de : fs::recursive_directory_iterator(out)) {
        if (!de.is_regular_file()) continue;
        fs::path original = fs::is_directory(set.originals)
                                ? find_original(set.originals, de.path().filename().string())
                                : set.originals;
        if (original.empty() && !set.every_member) continue;
        ASSERT_FALSE(original.empty()) << "no original for " << de.path().filename();
        EXPECT_TRUE(read_file(de.path()) == read_file(original))
            << de.path().filename() << " differs from " << original;
        ++compared;
      }
    }
  }
  EXPECT_GE(archives, 18);
  EXPECT_GE(compared, 200);
}

// Our -c output against a peer's, archive by archive, for every archive a
// peer tests clean: Info-ZIP unzip -p where unzip passes, else 7-Zip's
// x -so where 7-Zip passes.
TEST(Fixtures, MinusCEqualsWhatThePeersDecode) {
  fs::path dir = require_fixtures();
  if (dir.empty())
    GTEST_SKIP() << "fixtures folder not found (TOOLS_FIXTURES_DIR=" TOOLS_FIXTURES_DIR ")";
  bool have_unzip = run({"unzip", "-v"}, ".").exit_code == 0;
  bool have_7zz = run({"7zz", "i"}, ".").exit_code == 0;
  if (!have_unzip && !have_7zz) GTEST_SKIP() << "neither unzip nor 7zz is installed";
  TempDir tmp;
  int by_unzip = 0, by_7zz = 0;
  // Archives that hold two end records, where a peer settles on another
  // one than we do and so decodes another member altogether: comparing
  // bytes says nothing there.
  const std::set<std::string> read_differently = {
      // The last end record's comment runs past the end of the file; unzip
      // takes it all the same ("zipfile comment truncated"), we take the
      // earlier, complete one, and 7-Zip refuses the file.
      "go-zip-testdata/comment-truncated.zip",
  };
  for (const ManifestRow& row : archives_in_manifest(dir)) {
    if (expected_failures().count(row.path) || read_differently.count(row.path) ||
        kRecoverable.count(row.path)) {
      continue;
    }
    SCOPED_TRACE(row.path);
    fs::path archive = dir / row.path;
    RunResult peer;
    if (have_unzip && row.unzip_t == "pass") {
      peer = run({"unzip", "-p", archive.string()}, tmp.path());
      ++by_unzip;
    } else if (have_7zz && row.sevenzip_t.rfind("pass", 0) == 0) {
      peer = run({"7zz", "x", "-so", archive.string()}, tmp.path());
      ++by_7zz;
    } else {
      continue;
    }
    ASSERT_FALSE(peer.timed_out);
    RunResult ours = with_known_passwords({"-c"}, archive, tmp.path());
    EXPECT_EQ(ours.exit_code, 0) << ours.err;
    EXPECT_EQ(ours.out.size(), peer.out.size());
    EXPECT_TRUE(ours.out == peer.out) << "our -c output differs from the peer's";
  }
  EXPECT_GT(by_unzip + by_7zz, 60);
  EXPECT_GT(by_7zz, 3) << "the archives only 7-Zip decodes (Zstandard, XZ, ...) were not compared";
}

}  // namespace
}  // namespace pkunzip_test
