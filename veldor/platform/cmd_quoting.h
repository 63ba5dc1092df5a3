// Quoting for cmd.exe (`cmd.exe /C TEXT`): how the Windows platform spells
// words that must reach the started program exactly as they stand. Kept in
// a header of its own, free of system headers, so that it can be tested on
// any system.
//
// A word passes two parsers. cmd.exe reads the line first: outside double
// quotes a caret escapes the next character, and & | < > ( ) ^ " start
// syntax; % starts a variable whether quoted or not, and ! too when delayed
// expansion is on. Then the started program's C run-time splits what cmd
// passed on into arguments: at blanks outside double quotes, with \" for a
// quote and backslashes doubled only before a quote.
//
// So a word that holds anything but ASCII letters, digits and ._-+=,:@/\ is
// written for the run-time first (in double quotes, \" for a quote, the
// backslashes before a quote or the closing quote doubled), and then every
// character that means something to cmd, the quotes included, gets a caret
// in front. With every quote escaped, cmd never enters a quoted stretch, so
// the carets hold everywhere. A caret cannot keep % from starting a
// variable (cmd.exe drops carets after expanding variables, wine's cmd
// before), so each % stands between two quoted stretches, "A"%"B": the text
// between two percent signs then always begins and ends with a quote, names
// no variable, and cmd leaves it as it is; the run-time drops the quotes.
//
// cmd ends a command at a line feed, so no quoting can carry one (or a CR
// or NUL) through it: such a byte becomes |, which no Windows file name can
// hold, so that the program looks for a name that does not exist rather
// than for a shorter, different one. Delayed expansion (/V:ON, or the
// registry's DelayedExpansion) expands !NAME! after the carets are gone;
// it is off unless the user turned it on for every cmd.exe.
#ifndef VELDOR_PLATFORM_CMD_QUOTING_H
#define VELDOR_PLATFORM_CMD_QUOTING_H

#include <string>
#include <string_view>

#include "veldor/platform/word_runs.h"

namespace veldor::cmd {

// Characters a word may hold and still go unquoted; `wildcards` adds * and
// ?, which neither cmd nor our programs' run-time expands.
inline bool plain_word(std::string_view word, bool wildcards) {
  if (word.empty()) return false;
  for (char c : word) {
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                 (c != 0 && std::string_view("._-+=,:@/\\").find(c) != std::string_view::npos) ||
                 (wildcards && (c == '*' || c == '?'));
    if (!plain) return false;
  }
  return true;
}

// The characters cmd.exe gives a meaning outside double quotes.
inline bool cmd_special(char c) {
  return std::string_view("()%!^\"<>&|").find(c) != std::string_view::npos;
}

// `text` as one argument for the C run-time, then escaped for cmd.
inline std::string quoted(std::string_view text) {
  // Each stretch between percent signs in double quotes of its own, the
  // percent signs between the stretches outside: A%B becomes "A"%"B".
  std::string arg = "\"";
  std::size_t backslashes = 0;
  for (char c : text) {
    if (c == '\n' || c == '\r' || c == '\0') c = '|';
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Backslashes are literal, except before a quote: there each one is
    // doubled and the quote itself escaped.
    bool quote_follows = c == '"' || c == '%';
    arg.append(quote_follows ? 2 * backslashes + (c == '"') : backslashes, '\\');
    backslashes = 0;
    arg += c == '%' ? "\"%\"" : std::string(1, c);
  }
  arg.append(2 * backslashes, '\\');  // before the closing quote
  arg += '"';

  std::string line;
  for (char c : arg) {
    if (cmd_special(c) && c != '%') line += '^';
    line += c;
  }
  return line;
}

// One argument, whatever it holds (wildcards included).
inline std::string cmd_word(std::string_view text) {
  return plain_word(text, false) ? std::string(text) : quoted(text);
}

// The words of `text` (runs of characters other than space and tab), each
// quoted when it holds anything but plain characters and the wildcards * ?;
// the blanks between them stay as they are, so the program gets exactly
// these words as its arguments and cmd sees no syntax in them.
inline std::string cmd_words(std::string_view text) {
  return quote_each_word(
      text, [](std::string_view run) { return plain_word(run, true); }, quoted);
}

}  // namespace veldor::cmd

#endif
