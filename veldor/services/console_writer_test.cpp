/*
 * Drives a ConsoleWriter over a fake platform and compares the exact bytes it writes and the
 * column it ends at. Where the starting column matters, a first print with the semicolon form
 * reaches it and the fake's output is then cleared; the writer keeps its column, so only the item
 * under test is compared. The fake's output kind and width must be set before the writer is built,
 * because the constructor reads them once.
 */
#include "veldor/services/console_writer.h"

#include <gtest/gtest.h>

#include <string>

#include "veldor/tests/fake_platform.h"

namespace veldor {
namespace {

using testing::FakePlatform;

std::string sp(int n) { return std::string(static_cast<std::size_t>(n), ' '); }

// ABCDEFGH is padded from 8 to 14, and B, C and D start at 14, 28 and 42. E at 56 brings the
// column to 57; its pad of 13 would reach 70, and a further zone 84, past 80, so the line ends
// without padding.
TEST(ConsoleWriter, FiveZonesThenTheCommaEndsTheLine) {
  FakePlatform p;
  ConsoleWriter w(p);
  for (const char* name : {"ABCDEFGH", "B", "C", "D", "E", "F"}) w.print(name, Terminator::comma);
  EXPECT_EQ(p.output, "ABCDEFGH" + sp(6) + "B" + sp(13) + "C" + sp(13) + "D" + sp(13) + "E\r\n" +
                          "F" + sp(13));
  EXPECT_EQ(w.column(), 14);
}

// The comma pads only while column + pad + 14 stays within 80. From 55 that is 55 + 1 + 14 = 70,
// so one space goes out; from 56 the pad is a full 14 and the sum 84, so the line ends.
TEST(ConsoleWriter, CommaCases) {
  struct Case {
    const char* what;
    int start;          // column reached with a first text
    std::string text;   // printed with comma form
    std::string bytes;  // expected bytes after the start text
    int column;
  } cases[] = {
      {"empty text at column 0 writes 14 spaces", 0, "", sp(14), 14},
      {"column already on a zone start pads a full zone", 14, "", sp(14), 28},
      {"a name at column 70 ends the line", 70, "X", "X\r\n", 0},
      {"comma at column 56 ends the line", 50, "XXXXXX", "XXXXXX\r\n", 0},
      {"comma at column 55 pads to 56", 50, "XXXXX", "XXXXX" + sp(1), 56},
  };
  for (const Case& c : cases) {
    FakePlatform p;
    ConsoleWriter w(p);
    w.print(sp(c.start), Terminator::semicolon);
    p.output.clear();
    w.print(c.text, Terminator::comma);
    EXPECT_EQ(p.output, c.bytes) << c.what;
    EXPECT_EQ(w.column(), c.column) << c.what;
  }
}

TEST(ConsoleWriter, FitTest) {
  FakePlatform p;
  ConsoleWriter w(p);
  std::string thirty(30, 'T');
  w.print(sp(60), Terminator::semicolon);
  p.output.clear();
  w.print(thirty, Terminator::semicolon);
  EXPECT_EQ(p.output, "\r\n" + thirty) << "does not fit at 60: new line first";
  EXPECT_EQ(w.column(), 30);

  FakePlatform q;
  ConsoleWriter v(q);
  std::string long_one(100, 'L');
  v.print(long_one, Terminator::semicolon);
  EXPECT_EQ(q.output, long_one) << "at column 0 an over-long item is written where it stands";
  q.output.clear();
  // The writer's column is 100 here, beyond the width of 80, so even one character needs a new
  // line first.
  v.print("x", Terminator::semicolon);
  EXPECT_EQ(q.output, "\r\nx");

  FakePlatform r;
  ConsoleWriter u(r);
  u.print(sp(50), Terminator::semicolon);
  r.output.clear();
  u.print(sp(30), Terminator::semicolon);
  EXPECT_EQ(r.output, sp(30)) << "column + length == width fits";
}

TEST(ConsoleWriter, ItemsLongerThan255NeverFit) {
  FakePlatform p;
  p.console = true;
  // Wide enough for 1 + 256 characters, so the line break can only come from the 255 limit.
  p.width = 1000;
  ConsoleWriter w(p);
  w.print("a", Terminator::semicolon);
  p.output.clear();
  w.print(std::string(256, 'b'), Terminator::semicolon);
  EXPECT_EQ(p.output.substr(0, 3), "\r\nb");
  EXPECT_EQ(w.column(), 256);
}

TEST(ConsoleWriter, LineEnds) {
  FakePlatform p;
  ConsoleWriter w(p);
  w.print("", Terminator::line_end);
  EXPECT_EQ(p.output, "\r\n") << "empty text at column 0: an empty line";
  p.output.clear();
  w.print("abc", Terminator::semicolon);
  w.print("", Terminator::line_end);
  EXPECT_EQ(p.output, "abc\r\n") << "at a column > 0 it only ends the line";
  p.output.clear();
  // 0 + 80 just fits, and the column stays at 80 until the line end resets it; filling the line
  // adds no break of its own.
  w.print(std::string(80, '='), Terminator::line_end);
  EXPECT_EQ(p.output, std::string(80, '=') + "\r\n") << "exactly 80 characters, one line end";
}

TEST(ConsoleWriter, NumberForm) {
  EXPECT_EQ(ConsoleWriter::number_text(0), " 0 ");
  EXPECT_EQ(ConsoleWriter::number_text(3), " 3 ");
  EXPECT_EQ(ConsoleWriter::number_text(251), " 251 ");
  EXPECT_EQ(ConsoleWriter::number_text(-42), "-42 ");
  EXPECT_EQ(ConsoleWriter::number_text(9999999), " 9999999 ");

  FakePlatform p;
  ConsoleWriter w(p);
  w.print_number(3, Terminator::semicolon);
  w.print("Files need to be recompressed", Terminator::line_end);
  EXPECT_EQ(p.output, " 3 Files need to be recompressed\r\n");
}

TEST(ConsoleWriter, WidthAndOutputKind) {
  struct Case {
    bool console;
    int platform_width;
    int width;
  } cases[] = {{true, 132, 132}, {true, 40, 40}, {true, 0, 80}, {false, 132, 80}};
  // A console that reports width 0 falls back to 80, and a stream uses 80 even when the platform
  // offers 132.
  for (const Case& c : cases) {
    FakePlatform p;
    p.console = c.console;
    p.width = c.platform_width;
    ConsoleWriter w(p);
    EXPECT_EQ(w.width(), c.width);
    EXPECT_EQ(w.is_console(), c.console);
  }
  // With 40 columns a line holds two zones: the comma at 28 ends it.
  FakePlatform p;
  p.console = true;
  p.width = 40;
  ConsoleWriter w(p);
  for (const char* n : {"A", "B", "C"}) w.print(n, Terminator::comma);
  EXPECT_EQ(p.output, "A" + sp(13) + "B\r\nC" + sp(13));
}

// The fake gives no cursor position here, so the console column falls back to 0, while a stream
// keeps the 4 of NAME.
TEST(ConsoleWriter, ColumnAfterAChild) {
  for (bool console : {true, false}) {
    FakePlatform p;
    p.console = console;
    ConsoleWriter w(p);
    w.print("NAME", Terminator::semicolon);
    w.after_child();
    EXPECT_EQ(w.column(), console ? 0 : 4);
  }
}

// Where the console's cursor can be read back, the child's last position is
// the column; on the last row the line is ended at once, once.
TEST(ConsoleWriter, ColumnAfterAChildFromTheCursor) {
  // From column 12 the 70 characters would reach 82, so a line end goes first. On the last row
  // after_child() has already ended the line, even with the cursor at 0, and the item needs no
  // further break.
  struct Case {
    bool console;
    int cursor_column;
    bool last_row;
    int column;             // afterwards
    const char* written;    // by after_child()
    const char* next_item;  // where a 70-character item then goes
  } cases[] = {
      {true, 0, false, 0, "", ""},     {true, 12, false, 12, "", "\r\n"},
      {true, 12, true, 0, "\r\n", ""}, {true, 0, true, 0, "\r\n", ""},
      {false, 12, true, 4, "", ""},  // a stream keeps its column: 4 + 70 fits
  };
  for (const Case& c : cases) {
    FakePlatform p;
    p.console = c.console;
    p.cursor_known = true;
    p.cursor_column = c.cursor_column;
    p.cursor_last_row = c.last_row;
    ConsoleWriter w(p);
    w.print("NAME", Terminator::semicolon);
    p.output.clear();
    w.after_child();
    EXPECT_EQ(w.column(), c.column) << c.cursor_column << " " << c.last_row;
    EXPECT_EQ(p.output, c.written) << c.cursor_column << " " << c.last_row;
    p.output.clear();
    w.print(std::string(70, 'x'), Terminator::semicolon);
    EXPECT_EQ(p.output, c.next_item + std::string(70, 'x')) << c.cursor_column;
  }
}

}  // namespace
}  // namespace veldor
