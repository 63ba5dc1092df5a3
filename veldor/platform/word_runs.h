// The words of a command tail for an interpreter: runs of characters other
// than space and tab, each passed on as it is when it is plain for that
// interpreter and quoted its way otherwise; the blanks between the words
// stay as they are. Each interpreter's quoting header supplies the two
// rules (posix_quoting.h, cmd_quoting.h).
#ifndef VELDOR_PLATFORM_WORD_RUNS_H
#define VELDOR_PLATFORM_WORD_RUNS_H

#include <string>
#include <string_view>

namespace veldor {

template <class IsPlain, class Quote>
std::string quote_each_word(std::string_view text, IsPlain is_plain, Quote quote) {
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t end = i;
    bool blank = text[i] == ' ' || text[i] == '\t';
    while (end < text.size() && (text[end] == ' ' || text[end] == '\t') == blank) ++end;
    std::string_view run = text.substr(i, end - i);
    out += blank || is_plain(run) ? std::string(run) : quote(run);
    i = end;
  }
  return out;
}

}  // namespace veldor

#endif
