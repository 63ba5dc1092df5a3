#include "veldor/services/console_writer.h"

namespace veldor {

ConsoleWriter::ConsoleWriter(Platform& platform)
    : platform_(platform), console_(platform.stdout_is_console()), width_(default_width) {
  if (console_) {
    int w = platform.console_width();
    if (w > 0) width_ = w;
  }
}

std::string ConsoleWriter::number_text(long value) {
  // The sign position holds a space for zero and positive values; the
  // trailing space belongs to the item, so numbers never touch their
  // neighbours.
  std::string digits = std::to_string(value < 0 ? -static_cast<unsigned long>(value)
                                                : static_cast<unsigned long>(value));
  return (value < 0 ? "-" : " ") + digits + " ";
}

void ConsoleWriter::print(std::string_view text, Terminator how) { item(text, how); }

void ConsoleWriter::print_number(long value, Terminator how) { item(number_text(value), how); }

void ConsoleWriter::end_line() {
  // CR LF on the console as on a stream: after exactly `width` characters
  // a terminal holds the cursor in the last column until the next
  // character, so CR LF gives one line break there, not two.
  platform_.write("\r\n");
  column_ = 0;
  if (console_) platform_.flush();
}

void ConsoleWriter::item(std::string_view text, Terminator how) {
  long length = static_cast<long>(text.size());
  // Fit test. An item longer than 255 never fits; at column 0 an item that
  // does not fit is written where it stands and the display wraps it.
  bool fits = length <= 255 && column_ + length <= width_;
  if (!fits && column_ > 0) end_line();
  platform_.write(text);
  column_ += static_cast<int>(length);  // items are at most 32,767 characters

  switch (how) {
    case Terminator::line_end:
      end_line();
      break;
    case Terminator::semicolon:
      break;
    case Terminator::comma: {
      // Move to the start of the next zone: 1 to 14 spaces. When the zone
      // after that would not fit on the line, end the line instead.
      int pad = zone_width - column_ % zone_width;
      if (static_cast<long>(column_) + pad + zone_width <= width_) {
        platform_.write(std::string(static_cast<size_t>(pad), ' '));
        column_ += pad;
      } else {
        end_line();
      }
      break;
    }
  }
}

void ConsoleWriter::after_child() {
  if (!console_) return;
  int column = 0;
  bool last_row = false;
  if (!platform_.console_cursor(&column, &last_row)) {
    column_ = 0;
    return;
  }
  column_ = column;
  if (last_row) end_line();
}

}  // namespace veldor
