// Quoting for a POSIX shell (`sh -c TEXT`): how the POSIX platform spells
// words that must reach the started program exactly as they stand. Kept in
// a header of its own, free of system headers, so that the fake platform of
// the tests quotes the same way as the real one.
//
// A word made only of ASCII letters, digits and ._-+=,:@%/ means nothing to
// the shell and goes as it is. Anything else is put in single quotes, inside
// which every byte is literal (line feeds, `$`, backquotes, bytes from 0x80
// up); a single quote itself is closed, written escaped and reopened.
#ifndef VELDOR_PLATFORM_POSIX_QUOTING_H
#define VELDOR_PLATFORM_POSIX_QUOTING_H

#include <string>
#include <string_view>

#include "veldor/platform/word_runs.h"

namespace veldor::posix {

// Characters a word may hold and still go unquoted; `wildcards` adds * and
// ?, which the interpreter leaves alone when it runs with noglob.
inline bool plain_word(std::string_view word, bool wildcards) {
  if (word.empty()) return false;
  for (char c : word) {
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                 (c != 0 && std::string_view("._-+=,:@%/").find(c) != std::string_view::npos) ||
                 (wildcards && (c == '*' || c == '?'));
    if (!plain) return false;
  }
  return true;
}

inline std::string single_quoted(std::string_view text) {
  std::string word = "'";
  for (char c : text) {
    if (c == '\'')
      word += "'\\''";
    else
      word += c;
  }
  word += '\'';
  return word;
}

// One argument, whatever it holds (wildcards included).
inline std::string shell_word(std::string_view text) {
  return plain_word(text, false) ? std::string(text) : single_quoted(text);
}

// The words of `text` (runs of characters other than space and tab), each
// quoted when it holds anything but plain characters and the wildcards * ?;
// the blanks between them stay as they are, so the program gets exactly
// these words as its arguments and the shell sees no syntax in them.
inline std::string shell_words(std::string_view text) {
  return quote_each_word(
      text, [](std::string_view run) { return plain_word(run, true); }, single_quoted);
}

}  // namespace veldor::posix

#endif
