// Split and spanned sets, end to end: sets made by Info-ZIP zip -s and raw
// splits made by 7-Zip's -v, tested, listed and extracted from any of
// their segments' names; the real set among the fixtures against 7-Zip's
// extraction; missing segments and segments that are no files named.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <iostream>
#include <string>
#include <vector>

#include "pkunzip/tests/decode_test_support.h"

namespace pkunzip_test {
namespace {

// Data that deflate cannot shrink, and text that it can.
std::string noise(std::size_t size, unsigned seed) {
  std::string s(size, '\0');
  unsigned x = seed;
  for (char& c : s) c = static_cast<char>((x = x * 1103515245 + 12345) >> 16);
  return s;
}
std::string text(std::size_t lines) {
  std::string t;
  for (std::size_t i = 0; i < lines; ++i)
    t += "line " + std::to_string(i * 7919 % 10007) + " of the text, " + std::to_string(i) + "\n";
  return t;
}

// The files below `dir`, each with its bytes.
std::vector<std::pair<std::string, std::string>> contents(const fs::path& dir) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const std::string& name : tree(dir))
    if (fs::is_regular_file(dir / name)) out.emplace_back(name, read_file(dir / name));
  return out;
}

int count_of(const std::string& haystack, const std::string& needle) {
  int n = 0;
  for (std::size_t at = haystack.find(needle); at != std::string::npos;
       at = haystack.find(needle, at + 1))
    ++n;
  return n;
}

// The segments' names of a set made in `dir`: a.z01 ... a.zip.
std::vector<std::string> segments_in(const fs::path& dir, const std::string& prefix) {
  std::vector<std::string> names;
  for (const std::string& name : tree(dir))
    if (name.rfind(prefix, 0) == 0) names.push_back(name);
  return names;
}

TEST(SplitSets, ZipSplitSetsOfOneToTenSegmentsReadWholeFromEverySegment) {
  PKUNZIP_REQUIRE("zip");
  for (int segments = 1; segments <= 10; ++segments) {
    SCOPED_TRACE("segments: " + std::to_string(segments));
    TempDir tmp;
    const fs::path src = tmp.path() / "src";
    fs::create_directories(src / "sub");
    // The noise alone fills all but the last segment, so it runs over
    // every one of them; the text and a small file come after it.
    write_file(src / "noise.bin", noise(65536 * (segments - 1) + 20000, segments));
    write_file(src / "sub" / "text.txt", text(3000));
    write_file(src / "small", "small");
    RunResult z = run({"zip", "-q", "-r", "-s", "64k", "../a.zip", "."}, src);
    ASSERT_EQ(z.exit_code, 0) << z.err;
    const std::vector<std::string> names = segments_in(tmp.path(), "a.");
    ASSERT_EQ(names.size(), static_cast<std::size_t>(segments));
    for (std::size_t i = 0; i < names.size(); ++i) {
      SCOPED_TRACE(names[i]);
      RunResult t = pkunzip({"-t", names[i]}, tmp.path());
      EXPECT_EQ(t.exit_code, 0) << t.out << t.err;
      EXPECT_TRUE(contains(t.out, "No errors detected in a.zip (4 members tested)")) << t.out;
      // Each name in turn extracts the originals, under the set's name.
      const fs::path out = tmp.path() / ("out" + std::to_string(i));
      fs::create_directories(out);
      RunResult x = pkunzip({"-q", "-d", out.string(), names[i]}, tmp.path());
      EXPECT_EQ(x.exit_code, 0) << x.out << x.err;
      EXPECT_EQ(contents(out), contents(src));
    }
    // A wildcard over every segment lists the set once.
    RunResult v = pkunzip({"-v", "a.*"}, tmp.path());
    EXPECT_EQ(v.exit_code, 0) << v.err;
    EXPECT_EQ(count_of(v.out, "Searching ZIP: "), 1) << v.out;
    EXPECT_TRUE(contains(v.out, "Searching ZIP: a.zip\r\n")) << v.out;
  }
}

TEST(SplitSets, SevenZipRawSplitsReadWholeFromEveryPiece) {
  PKUNZIP_REQUIRE("7zz");
  TempDir tmp;
  const fs::path src = tmp.path() / "src";
  fs::create_directories(src);
  write_file(src / "noise.bin", noise(200000, 3));
  write_file(src / "text.txt", text(5000));
  RunResult z = run({"7zz", "a", "-tzip", "-v64k", "-bso0", "../b.zip", "."}, src);
  ASSERT_EQ(z.exit_code, 0) << z.out << z.err;
  const std::vector<std::string> names = segments_in(tmp.path(), "b.zip.");
  ASSERT_GE(names.size(), 3u);
  for (std::size_t i = 0; i < names.size(); ++i) {
    SCOPED_TRACE(names[i]);
    RunResult t = pkunzip({"-t", names[i]}, tmp.path());
    EXPECT_EQ(t.exit_code, 0) << t.out << t.err;
    EXPECT_TRUE(contains(t.out, "No errors detected in b.zip.001 (2 members tested)")) << t.out;
  }
  const fs::path out = tmp.path() / "out";
  fs::create_directories(out);
  RunResult x = pkunzip({"-q", "-d", out.string(), names.back()}, tmp.path());
  EXPECT_EQ(x.exit_code, 0) << x.out << x.err;
  EXPECT_EQ(contents(out), contents(src));
  RunResult v = pkunzip({"-v", "b.zip.*"}, tmp.path());
  EXPECT_EQ(count_of(v.out, "Searching ZIP: "), 1) << v.out;
  EXPECT_TRUE(contains(v.out, "Searching ZIP: b.zip.001\r\n")) << v.out;

  // A piece missing in between, or at the end, is named.
  fs::rename(tmp.path() / names[1], tmp.path() / "kept");
  RunResult gap = pkunzip({"-t", names[0]}, tmp.path());
  EXPECT_EQ(gap.exit_code, 9);  // a file of the archive not found
  EXPECT_TRUE(contains(gap.err, "segment 2 (b.zip.002) is missing")) << gap.err;
  fs::rename(tmp.path() / "kept", tmp.path() / names[1]);
  fs::rename(tmp.path() / names.back(), tmp.path() / "kept");
  RunResult end = pkunzip({"-t", names[0]}, tmp.path());
  EXPECT_EQ(end.exit_code, 51);  // the archive ends before its end record
  EXPECT_TRUE(contains(end.err, "to " + names[names.size() - 2] + ", read as one file")) << end.err;
}

TEST(SplitSets, TheFixtureSetTestsGoodAndExtractsWhat7ZipExtracts) {
  PKUNZIP_REQUIRE("7zz");
  const fs::path fixtures = fixtures_dir();
  const fs::path set = fixtures / "commons-compress/COMPRESS-477/split_zip_created_by_zip";
  if (fixtures.empty() || !fs::exists(set / "split_zip_created_by_zip.zip"))
    GTEST_SKIP() << "fixture " << set << " is absent (TOOLS_FIXTURES_DIR)";
  for (const char* ext : {"zip", "z01", "z02"}) {
    RunResult t = pkunzip({"-t", std::string("split_zip_created_by_zip.") + ext}, set);
    EXPECT_EQ(t.exit_code, 0) << ext << "\n" << t.out << t.err;
    EXPECT_TRUE(contains(t.out, "No errors detected in split_zip_created_by_zip.zip")) << t.out;
  }
  TempDir tmp;
  const fs::path ours = tmp.path() / "ours", theirs = tmp.path() / "theirs";
  fs::create_directories(ours);
  RunResult x = pkunzip({"-q", "-d", ours.string(), "split_zip_created_by_zip.z02"}, set);
  EXPECT_EQ(x.exit_code, 0) << x.out << x.err;
  RunResult seven = run({"7zz", "x", "-bso0", "-o" + theirs.string(),
                         (set / "split_zip_created_by_zip.zip").string()},
                        tmp.path());
  ASSERT_EQ(seven.exit_code, 0) << seven.out << seven.err;
  const auto extracted = contents(ours);
  EXPECT_GT(extracted.size(), 200u);
  EXPECT_EQ(extracted, contents(theirs));
  // Two members' originals lie beside the set.
  for (const char* original : {"file_to_compare_1", "file_to_compare_2"}) {
    const std::string bytes = read_file(set / original);
    bool found = false;
    for (const auto& [name, data] : extracted) found |= data == bytes;
    EXPECT_TRUE(found) << original;
  }
}

TEST(SplitSets, MissingSegmentsAndSegmentsThatAreNoFilesAreNamed) {
  PKUNZIP_REQUIRE("zip");
  TempDir tmp;
  const fs::path src = tmp.path() / "src";
  fs::create_directories(src);
  write_file(src / "noise.bin", noise(150000, 9));
  RunResult z = run({"zip", "-q", "-s", "64k", "../a.zip", "noise.bin"}, src);
  ASSERT_EQ(z.exit_code, 0) << z.err;
  const fs::path dir = tmp.path();
  fs::rename(dir / "a.z02", dir / "kept");
  for (const char* name : {"a.zip", "a.z01"}) {
    RunResult t = pkunzip({"-t", name}, dir);
    EXPECT_EQ(t.exit_code, 9) << name;  // a file of the archive not found
    EXPECT_TRUE(contains(t.err, "segment 2 of 3 (a.z02) is missing")) << t.err;
  }
  // A FIFO in its place is not waited on, a folder or a link not read.
  ASSERT_EQ(::mkfifo((dir / "a.z02").c_str(), 0600), 0);
  RunResult fifo = pkunzip({"-t", "a.zip"}, dir);
  EXPECT_EQ(fifo.exit_code, 9);
  EXPECT_TRUE(contains(fifo.err, "segment 2 of 3 (a.z02): is a FIFO, not a regular file"))
      << fifo.err;
  fs::remove(dir / "a.z02");
  fs::create_directory(dir / "a.z02");
  RunResult folder = pkunzip({"-t", "a.zip"}, dir);
  EXPECT_TRUE(contains(folder.err, "segment 2 of 3 (a.z02): is a directory")) << folder.err;
  fs::remove(dir / "a.z02");
  fs::create_symlink("kept", dir / "a.z02");
  RunResult link = pkunzip({"-t", "a.zip"}, dir);
  EXPECT_TRUE(contains(link.err,
                       "segment 2 of 3 (a.z02): is a symbolic link, which is not "
                       "followed"))
      << link.err;
  fs::remove(dir / "a.z02");
  fs::rename(dir / "kept", dir / "a.z02");
  // Without its last segment, which holds the directory; a wildcard over
  // the others names the set once.
  fs::rename(dir / "a.zip", dir / "kept");
  RunResult last = pkunzip({"-v", "a.*"}, dir);
  EXPECT_EQ(last.exit_code, 9);
  EXPECT_EQ(count_of(last.err, "pkunzip: "), 1) << last.err;
  EXPECT_TRUE(contains(last.err,
                       "pkunzip: a.z01: segment 1 of a split archive whose last "
                       "segment a.zip is missing"))
      << last.err;
}

}  // namespace
}  // namespace pkunzip_test
