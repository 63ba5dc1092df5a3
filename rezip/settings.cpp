/*
 * Turns option and environment text into settings; the functions share no state, and only the
 * method list can be refused with an error.
 */
#include "rezip/settings.h"

#include <cstdlib>

#include "ziplib/codecs/implode_encoder.h"
#include "ziplib/common/ascii.h"
#include "ziplib/common/memory_budget.h"
#include "ziplib/recompress/recompress.h"

namespace rezip {

bool parse_methods(const std::string& text, unsigned* methods, std::string* error) {
  unsigned set = 0;
  std::size_t at = 0;
  for (;;) {
    std::size_t comma = text.find(',', at);
    std::string word = text.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
    unsigned bit = ziplib::equal_ignoring_case(word, "implode")   ? ziplib::kRecompressImplode
                   : ziplib::equal_ignoring_case(word, "deflate") ? ziplib::kRecompressDeflate
                                                                  : 0;
    if (bit == 0 || (set & bit)) {
      *error = word.empty() ? "an empty method in \"" + text + "\""
               : bit == 0   ? "unknown method \"" + word + "\" (implode, deflate)"
                            : "method \"" + word + "\" given twice";
      return false;
    }
    set |= bit;
    if (comma == std::string::npos) break;
    // After a trailing comma this equals the text's length, which substr still accepts: "implode,"
    // yields "implode", then an empty word, which is refused.
    at = comma + 1;
  }
  *methods = set;
  return true;
}

std::uint64_t memory_budget_from(const char* text) { return ziplib::memory_budget_from(text); }

bool dry_run_from(const char* text) {
  // Only the exact text "0" is excluded: "00" and "no" also mean a dry run.
  return text != nullptr && *text != '\0' && std::string(text) != "0";
}

unsigned implode_level_from(const char* text) {
  return text != nullptr && std::string(text) == "9" ? ziplib::kImplodeLevelMax : 0;
}

}  // namespace rezip
