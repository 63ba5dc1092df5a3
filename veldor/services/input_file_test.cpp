/*
 * Runs the item reader through the runtime's file table, not on an InputFile directly. The
 * table-driven cases go through read_all, which feeds bytes from memory and collects items until
 * the end-of-file test says stop or a run-time error ends the run; raise does not return, so the
 * error comes back as the exit code that exit_code_of hands over. The last two tests put the file
 * on the fake platform instead, where reads, closes and the printed report can be checked.
 */
#include "veldor/services/input_file.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "veldor/services/runtime.h"
#include "veldor/tests/memory_block_source.h"
#include "veldor/tests/test_support.h"

namespace veldor {
namespace {

using testing::exit_code_of;
using testing::FakePlatform;
using testing::MemoryBlockSource;

struct Reading {
  std::vector<std::string> items;
  int error = 0;  // the run-time error that ended the reading, 0 for none
};

// Reads every item the way the scanner does: end-of-file test, then read.
Reading read_all(const std::string& bytes, std::size_t step) {
  FakePlatform platform;
  Runtime rt(platform);
  Reading r;
  // The lambda fills r by reference, so items read before an error are kept: "ABC\r\n" and three
  // spaces leave ABC in r.items and give code 62.
  int code = exit_code_of([&] {
    rt.files.open_source(std::make_unique<MemoryBlockSource>(bytes, step), "123.123", 1);
    std::string item;
    while (!rt.files.at_end(1)) {
      rt.files.read_item(1, item);
      r.items.push_back(item);
    }
  });
  // A negative code means that the lambda ran to its end; it becomes 0 to match the table's entry
  // for no error.
  r.error = code < 0 ? 0 : code;
  return r;
}

struct ReaderCase {
  const char* what;
  std::string bytes;
  std::vector<std::string> items;
  int error;
};

// Takes the length explicitly, because a string built from a bare literal stops at its first NUL.
// In the NUL case the 7 also counts the literal's terminator, so two NULs follow the line end:
// peek returns 0, not -1, and one more item, an empty one, is read.
std::string S(const char* p, std::size_t n) { return std::string(p, n); }

// Some literals are split after \x1a because a hex escape runs on over hex digits: the C and D of
// "CD" would become part of it.
const ReaderCase reader_cases[] = {
    {"empty file gives no item", "", {}, 0},
    {"one line", "ABC\r\n", {"ABC"}, 0},
    {"last line without line end", "ABC\r\nDEF", {"ABC", "DEF"}, 0},
    {"CR LF then Ctrl-Z ends cleanly", "ABC\r\n\x1a", {"ABC"}, 0},
    {"nothing after Ctrl-Z is read", "ABC\r\n\x1aGARBAGE\r\n", {"ABC"}, 0},
    {"Ctrl-Z mid-line ends the item",
     "AB\x1a"
     "CD\r\nEF\r\n",
     {"AB"},
     0},
    {"leading and trailing blanks dropped", "   lead  in  \r\n", {"lead  in"}, 0},
    {"leading tab dropped, trailing tab kept", "\tTab\t  \r\n", {"Tab\t"}, 0},
    {"blank lines give empty items", "\r\n  \r\n", {"", ""}, 0},
    {"comma splits a line", "a,b , c\r\n", {"a", "b", "c"}, 0},
    {"comma at line end gives an empty item", "a,\r\n", {"a", ""}, 0},
    {"LF-only lines run together", "a\nb\nc\r\nd", {"abc", "d"}, 0},
    {"CR after dropped LF is dropped", "a\n\rb\r\n", {"ab"}, 0},
    {"CR LF CR: the second CR after LF ends", "a\n\r\rb", {"a", "b"}, 0},
    {"CR without LF ends the item", "a\rb\r\n", {"a", "b"}, 0},
    {"two CRs give an empty item", "a\r\rb", {"a", "", "b"}, 0},
    {"NUL is dropped", S("a\0b\r\n\0", 7), {"ab", ""}, 0},
    {"stray LFs after the end give one empty item", "ABC\r\n\n\n", {"ABC", ""}, 0},
    {"quoted item spans lines and keeps commas", "\"x,\r\ny\" , z\r\n", {"x,\r\ny", "z"}, 0},
    {"text after closing quote is the next item", "\"q\"tail\r\n", {"q", "tail"}, 0},
    {"quoted item then CR LF", "  \"a b\"  \r\n\r\n", {"a b", ""}, 0},
    {"unterminated quote runs to the end", "\"open\r\nend", {"open\r\nend"}, 0},
    {"quote after a tab: text up to the next quote", "\t\"in q\" more\r\n", {"in q"}, 0},
    {"quote after a tab, unterminated", "\t\"in q \r\n", {"in q "}, 0},
    {"trailing blanks after last line end: error 62", "ABC\r\n   ", {"ABC"}, 62},
    {"a space before Ctrl-Z: error 62", "ABC\r\n \x1a", {"ABC"}, 62},
    {"bytes from 0x80 up are kept", "\x80\xff\x01\r\n", {"\x80\xff\x01"}, 0},
    {"Ctrl-Z inside a quoted item ends it",
     "\"ab\x1a"
     "cd\"",
     {"ab"},
     0},
};

TEST(Reader, ItemsAndErrorsAtEveryReadSize) {
  // Each case is read in whole blocks and also in pieces of 1 and 3 bytes,
  // so that every byte in turn falls on a block boundary.
  for (const ReaderCase& c : reader_cases) {
    // With step 1 a CR and its LF arrive in different reads, so the look at the byte after a CR
    // has to refill the buffer first.
    for (std::size_t step : {std::size_t{512}, std::size_t{1}, std::size_t{3}}) {
      Reading r = read_all(c.bytes, step);
      EXPECT_EQ(r.items, c.items) << c.what << " (step " << step << ")";
      EXPECT_EQ(r.error, c.error) << c.what << " (step " << step << ")";
    }
  }
}

// The limit is checked before bytes are added, so exactly 32767 pass and the reader goes on to
// NEXT. One more fails, quoted or not; the quotes themselves are not counted.
TEST(Reader, ItemLimitIs32767Characters) {
  std::string ok(32767, 'x');
  Reading r = read_all(ok + "\r\nNEXT\r\n", 512);
  ASSERT_EQ(r.error, 0);
  ASSERT_EQ(r.items.size(), 2u);
  EXPECT_EQ(r.items[0].size(), 32767u);

  EXPECT_EQ(read_all(ok + "x\r\n", 512).error, 5);
  EXPECT_EQ(read_all("\"" + ok + "x\"", 512).error, 5);
  // Blanks count while collecting, before the trailing ones are dropped.
  EXPECT_EQ(read_all(ok + " \r\n", 512).error, 5);
}

// The 1300 letters are one item joined across three blocks. Once its CR LF is taken, at_end must
// ask the source again; the empty read sets ended_, so no fifth read follows.
TEST(Reader, OneSystemReadPerBlock) {
  FakePlatform platform;
  platform.files["123.123"] = std::string(1300, 'A') + "\r\n";  // 1302 bytes
  Runtime rt(platform);
  std::string item;
  rt.files.open_input("123.123", 1);
  while (!rt.files.at_end(1)) rt.files.read_item(1, item);
  rt.files.close(1);
  // 512 + 512 + 278, then the read that finds the end.
  EXPECT_EQ(platform.reads, 4);
  EXPECT_EQ(platform.closes, 1);
}

// ONE has no line end, so reading it already meets the end of the data; the second read_item fails
// on its first check.
TEST(Reader, ReadingAfterTheEndIsError62) {
  FakePlatform platform;
  platform.files["123.123"] = "ONE";
  Runtime rt(platform);
  std::string item;
  int code = exit_code_of([&] {
    rt.files.open_input("123.123", 1);
    rt.files.read_item(1, item);
    EXPECT_EQ(item, "ONE");
    EXPECT_TRUE(rt.files.at_end(1));
    rt.files.read_item(1, item);
  });
  EXPECT_EQ(code, 62);
  EXPECT_NE(platform.output.find("Input past end of file"), std::string::npos);
  EXPECT_EQ(platform.closes, 1) << "the report closes the open file";
}

}  // namespace
}  // namespace veldor
