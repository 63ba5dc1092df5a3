// The console writer: every character veldor shows goes through here. It
// keeps the current column so that it can tell whether the next item still
// fits on the line, and it knows three ways to follow an item: a line end,
// nothing at all, or a move to the next 14-column print zone.
#ifndef VELDOR_SERVICES_CONSOLE_WRITER_H
#define VELDOR_SERVICES_CONSOLE_WRITER_H

#include <string>
#include <string_view>

#include "veldor/platform/platform.h"

namespace veldor {

enum class Terminator { line_end, semicolon, comma };

class ConsoleWriter {
 public:
  static constexpr int zone_width = 14;
  static constexpr int default_width = 80;

  // Takes the output kind and the width from the platform, once.
  explicit ConsoleWriter(Platform& platform);

  void print(std::string_view text, Terminator how);
  // A number: sign character (space or "-"), digits, one trailing space.
  void print_number(long value, Terminator how);
  void end_line();
  // After a child has run: on the console the cursor is wherever the child
  // left it, and that is the column from now on; on the last row the line
  // is ended at once. Where the cursor cannot be read back (a terminal) the
  // column is taken to be 0 (children end their output with a line end). On
  // a stream the column stays as it was.
  void after_child();

  int column() const { return column_; }
  int width() const { return width_; }
  bool is_console() const { return console_; }

  static std::string number_text(long value);

 private:
  void item(std::string_view text, Terminator how);

  Platform& platform_;
  bool console_;
  int width_;
  int column_ = 0;
};

}  // namespace veldor

#endif
