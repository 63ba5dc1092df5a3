/*
 * Puts the question about an existing file to the user's terminal and turns the reply into a
 * ReplaceAnswer. A reply for all files is kept in standing_, which ask() looks at first, so one
 * object has to serve the whole run.
 */
#include "pkunzip/replace_prompt.h"

#include <cstdio>
#include <optional>

#include "ziplib/io/standard_streams.h"
#include "ziplib/io/terminal.h"

namespace pkunzip {

ziplib::ReplaceAnswer ReplacePrompt::ask(const std::string& path, bool may_rename) {
  using Answer = ziplib::ReplaceAnswer;
  if (standing_ == Standing::all) return {Answer::replace, {}};
  if (standing_ == Standing::none) return {Answer::keep, {}};
  ziplib::standard_output_ok("pkunzip");  // the progress so far comes before the question
  for (;;) {
    std::optional<std::string> line = ziplib::ask_user_terminal(
        "replace " + path + "? [y]es, [n]o, [A]ll, [N]one" + (may_rename ? ", [r]ename: " : ": "));
    if (!line) {
      standing_ = Standing::none;
      return {Answer::keep, {}};
    }
    // The first character decides: "yes" replaces, "no" keeps this file alone, "None" keeps all
    // later ones too. An empty line becomes '\0' and is asked again.
    const char c = line->empty() ? '\0' : (*line)[0];
    switch (c) {
      case 'y':
      case 'Y':
        return {Answer::replace, {}};
      case 'n':
        return {Answer::keep, {}};
      case 'A':
        standing_ = Standing::all;
        return {Answer::replace, {}};
      case 'N':
        standing_ = Standing::none;
        return {Answer::keep, {}};
      case 'r':
      case 'R': {
        if (!may_rename) break;
        std::optional<std::string> name = ziplib::ask_user_terminal("new name: ");
        // No new name keeps this file only; standing_ is unchanged, so the next file is asked
        // about.
        if (!name || name->empty()) return {Answer::keep, {}};
        return {Answer::rename, *name};
      }
      default:
        break;
    }
    std::fputs(may_rename ? "pkunzip: answer y, n, A, N or r\n" : "pkunzip: answer y, n, A or N\n",
               stderr);
  }
}

}  // namespace pkunzip
