/*
 * Joins the platform's argument words with single spaces, then lets normalise_tail trim, cut and
 * capitalise the result in one pass.
 */
#include "veldor/services/command_tail.h"

#include "veldor/services/runtime.h"
#include "ziplib/common/ascii.h"

namespace veldor {

std::string normalise_tail(std::string_view raw) {
  std::size_t i = 0;
  while (i < raw.size() && raw[i] == ' ') ++i;  // spaces only: a tab stays
  std::string tail;
  for (; i < raw.size(); ++i) {
    char c = raw[i];
    // The cut drops later arguments too: the words "a\rb" and "c" give just "A".
    if (c == '\r' || c == '\0') break;
    tail += ziplib::ascii_upper(c);
  }
  return tail;
}

std::string command_tail(Runtime& rt) {
  std::string raw;
  bool first = true;
  for (const std::string& word : rt.platform.arguments()) {
    if (!first) raw += ' ';
    raw += word;
    first = false;
  }
  return normalise_tail(raw);
}

}  // namespace veldor
