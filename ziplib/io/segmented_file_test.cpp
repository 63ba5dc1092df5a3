/*
 * Checks how segment names are parsed and how split sets are opened, read across their segments
 * and refused, with real files in a test folder. The contents are known strings, so what is read
 * can be compared with the matching part of the whole. Sets of more than 16 segments bring in the
 * closing and reopening of files.
 */
#include "ziplib/io/segmented_file.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "ziplib/test_support/zip_test_folder.h"

namespace ziplib {
namespace {

using Form = SegmentName::Form;

// A name is a segment's when its extension has at least three characters, follows a non-empty stem
// in the last path component and spells, after an optional z, a number from 1 to 100000; else the
// form is single and the set path is the name itself. The big.zip.1000 row also looks on disk:
// with no big.zip.0001 in the working directory the width falls back to 3, giving big.zip.001.
TEST(SegmentName, NamesTheSetASegmentBelongsTo) {
  const struct {
    const char* name;
    Form form;
    std::uint64_t number;
    const char* set;
  } cases[] = {
      {"set.z01", Form::spanned, 1, "set.zip"},
      {"old/SET.Z02", Form::spanned, 2, "old/SET.ZIP"},
      {"set.z100", Form::spanned, 100, "set.zip"},
      {"big.zip.001", Form::raw, 1, "big.zip.001"},
      {"big.zip.017", Form::raw, 17, "big.zip.001"},
      {"big.zip.1000", Form::raw, 1000, "big.zip.001"},
      {"big.zip.0042", Form::raw, 42, "big.zip.0001"},
      {"x.0000000000000000000000000000042", Form::raw, 42, "x.0000000000000000000000000000001"},
      {"set.zip", Form::single, 0, "set.zip"},
      {"set.z1", Form::single, 0, "set.z1"},
      {"set.z00", Form::single, 0, "set.z00"},
      {"set.000", Form::single, 0, "set.000"},
      {"set.7z", Form::single, 0, "set.7z"},
      {"set.z0a", Form::single, 0, "set.z0a"},
      {"v.001/set", Form::single, 0, "v.001/set"},
      {".001", Form::single, 0, ".001"},
      {"d/.z01", Form::single, 0, "d/.z01"},
      {"set.z9999999", Form::single, 0, "set.z9999999"},  // more segments than any set has
  };
  for (const auto& c : cases) {
    SegmentName got = segment_name(c.name);
    EXPECT_EQ(got.form, c.form) << c.name;
    EXPECT_EQ(got.number, c.number) << c.name;
    EXPECT_EQ(got.set_path, c.set) << c.name;
  }
}

// Pieces of `whole` of the given sizes, written as NAME.001, NAME.002, ...
std::vector<std::string> write_pieces(const testing::TestFolder& dir, const std::string& whole,
                                      const std::vector<std::size_t>& sizes) {
  std::vector<std::string> names;
  std::size_t at = 0;
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    std::string number = std::to_string(i + 1);
    // Pads to three digits, 7 to 007; the min() keeps 3 - size from wrapping below zero for a
    // number of four digits.
    names.push_back("w.zip." + std::string(3 - std::min<std::size_t>(3, number.size()), '0') +
                    number);
    dir.write(names.back(), whole.substr(at, sizes[i]));
    at += sizes[i];
  }
  return names;
}

std::string noise(std::size_t size) {
  std::mt19937 rng(7);
  std::string s(size, '\0');
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

TEST(SegmentedFile, ReadsRunOverEverySegmentAsOverOneFile) {
  testing::TestFolder dir;
  const std::string whole = noise(1000);
  // Empty segments too, and more than stay open at once.
  std::vector<std::size_t> sizes = {0, 7, 0, 0, 100, 1};
  // 7 + 100 + 1 bytes so far; thirty pieces of 29 bring the sum to 978 and the last takes 22,
  // which makes 37 segments.
  std::size_t sum = 108;
  while (sum + 29 <= whole.size()) sizes.push_back(29), sum += 29;
  sizes.push_back(whole.size() - sum);
  write_pieces(dir, whole, sizes);
  std::string error;
  // Any segment's name opens the whole set. This one starts at offset 7 together with the two
  // empty segments before it, so a read there must pick the last of three equal starts.
  std::unique_ptr<SegmentedFile> file = SegmentedFile::open_raw(dir / "w.zip.005", &error);
  ASSERT_TRUE(file) << error;
  EXPECT_EQ(file->segment_count(), sizes.size());
  EXPECT_EQ(file->size(), whole.size());
  EXPECT_EQ(file->path(), dir / "w.zip.005");
  std::mt19937 rng(1);
  for (int i = 0; i < 2000; ++i) {
    std::size_t offset = rng() % whole.size();
    std::size_t count = rng() % (whole.size() - offset + 1);
    std::vector<std::uint8_t> buf(count);
    ASSERT_TRUE(file->read_at(offset, buf, &error)) << offset << "+" << count << ": " << error;
    ASSERT_EQ(std::string(buf.begin(), buf.end()), whole.substr(offset, count))
        << offset << "+" << count;
  }
  std::vector<std::uint8_t> past(2);
  EXPECT_FALSE(file->read_at(whole.size() - 1, past, &error));
  EXPECT_NE(error.find("read past the end"), std::string::npos) << error;
}

TEST(SegmentedFile, ASegmentReplacedWhileClosedIsRefused) {
  testing::TestFolder dir;
  const std::string whole = noise(40 * 10);
  std::vector<std::string> names = write_pieces(dir, whole, std::vector<std::size_t>(40, 10));
  std::string error;
  std::unique_ptr<SegmentedFile> file = SegmentedFile::open_raw(dir / names[0], &error);
  ASSERT_TRUE(file) << error;
  // The last segments were closed at once; one of them is now another file.
  std::filesystem::remove(dir / names[39]);
  // Eleven bytes in place of ten: the size alone gives the change away, even should the inode
  // number and the time stamp come out the same.
  dir.write(names[39], std::string(11, 'x'));
  std::vector<std::uint8_t> buf(10);
  // Segment 40 begins at 39 * 10 = 390, so this read has to reopen it; the first 16 are still open
  // and would not be compared again.
  EXPECT_FALSE(file->read_at(390, buf, &error));
  EXPECT_NE(error.find("segment 40 (" + (dir / names[39]) + ") changed"), std::string::npos)
      << error;
}

TEST(SegmentedFile, SpanPutsTheFirstSegmentsInFrontOfTheLast) {
  testing::TestFolder dir;
  dir.write("s.z01", "AAAA");
  dir.write("s.z02", "BB");
  dir.write("s.zip", "CCC");
  std::string error;
  std::unique_ptr<SegmentedFile> file = SegmentedFile::open(dir / "s.zip", &error);
  ASSERT_TRUE(file) << error;
  ASSERT_TRUE(file->span(3, &error)) << error;
  EXPECT_EQ(file->segment_starts(), (std::vector<std::uint64_t>{0, 4, 6}));
  EXPECT_EQ(file->path(), dir / "s.zip");
  std::vector<std::uint8_t> buf(9);
  ASSERT_TRUE(file->read_at(0, buf, &error)) << error;
  EXPECT_EQ(std::string(buf.begin(), buf.end()), "AAAABBCCC");

  // span() takes only a set of one segment, so `file`, now of three, cannot serve again. Four
  // disks mean s.z01 to s.z03 in front of s.zip.
  std::unique_ptr<SegmentedFile> four = SegmentedFile::open(dir / "s.zip", &error);
  EXPECT_FALSE(four->span(4, &error));
  EXPECT_EQ(error, "segment 3 of 4 (" + (dir / "s.z03") + ") is missing");
  std::unique_ptr<SegmentedFile> huge = SegmentedFile::open(dir / "s.zip", &error);
  EXPECT_FALSE(huge->span(kMaxSegments + 1, &error));
  EXPECT_NE(error.find("more than 100000"), std::string::npos) << error;
}

TEST(SegmentedFile, ASegmentThatIsNoRegularFileOfItsOwnIsRefusedByName) {
  testing::TestFolder dir;
  dir.write("s.zip", "CCC");
  dir.write("elsewhere", "AAAA");
  std::filesystem::create_directory(dir / "s.z01");
  std::string error;
  std::unique_ptr<SegmentedFile> file = SegmentedFile::open(dir / "s.zip", &error);
  EXPECT_FALSE(file->span(2, &error));
  EXPECT_EQ(error, "segment 1 of 2 (" + (dir / "s.z01") + "): is a directory, not a file");
#ifndef _WIN32
  std::filesystem::remove(dir / "s.z01");
  ASSERT_EQ(::mkfifo((dir / "s.z01").c_str(), 0600), 0);
  // A failed span() has already let go of s.zip, so each try opens it anew.
  file = SegmentedFile::open(dir / "s.zip", &error);
  EXPECT_FALSE(file->span(2, &error));
  EXPECT_EQ(error, "segment 1 of 2 (" + (dir / "s.z01") + "): is a FIFO, not a regular file");
  // A dangling link must not pass for a missing segment: file_missing() looks at the link itself,
  // so both targets get as far as the open that refuses links.
  for (const char* target : {"elsewhere", "nowhere"}) {
    std::filesystem::remove(dir / "s.z01");
    std::filesystem::create_symlink(target, dir / "s.z01");
    file = SegmentedFile::open(dir / "s.zip", &error);
    EXPECT_FALSE(file->span(2, &error));
    EXPECT_EQ(error,
              "segment 1 of 2 (" + (dir / "s.z01") + "): is a symbolic link, which is not followed")
        << target;
  }
  // The name the user gives is followed, as any archive's is.
  std::filesystem::remove(dir / "s.z01");
  dir.write("s.z01", "AAAA");
  std::filesystem::create_symlink("s.zip", dir / "link.zip");
  // span() builds the segment names from path(), so the link gets a first segment under its own
  // stem.
  dir.write("link.z01", "AAAA");
  file = SegmentedFile::open(dir / "link.zip", &error);
  ASSERT_TRUE(file) << error;
  EXPECT_TRUE(file->span(2, &error)) << error;
#endif
}

}  // namespace
}  // namespace ziplib
