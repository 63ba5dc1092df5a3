/*
 * Chooses members by matching their names against include and exclude patterns, with backslashes
 * turned into slashes on both sides. The constructor prepares the patterns, picks_name() notes
 * each include pattern that matches, and unmatched() reads those notes. One selection must
 * therefore serve the whole run before report_unmatched_patterns() is called.
 */
#include "pkunzip/member_selection.h"

#include <algorithm>
#include <cstdio>

#include "pkunzip/extract_command.h"
#include "ziplib/common/wildcard.h"
#include "ziplib/container/cp437.h"
#include "ziplib/io/standard_streams.h"

namespace pkunzip {

namespace {

std::string with_slashes(std::string text) {
  std::replace(text.begin(), text.end(), '\\', '/');
  return text;
}

}  // namespace

MemberSelection::MemberSelection(const std::vector<std::string>& include,
                                 const std::vector<std::string>& exclude)
    : typed_include_(include), include_matched_(include.size(), false) {
  for (const std::string& p : include) include_.push_back(with_slashes(p));
  for (const std::string& p : exclude) exclude_.push_back(with_slashes(p));
}

bool MemberSelection::picks(const ziplib::ZipEntry& entry) { return picks_name(shown_name(entry)); }

bool MemberSelection::picks_name(const std::string& raw_name) {
  const std::string name = with_slashes(raw_name);
  bool picked = include_.empty();
  // No early exit: a second pattern matching the same member must be marked too, or it could be
  // reported as unmatched.
  for (std::size_t i = 0; i < include_.size(); ++i) {
    if (ziplib::wildcard_match(include_[i], name)) {
      // Marked before the exclusions are tried, so a pattern whose members are all left out by -x
      // still counts as matched.
      include_matched_[i] = true;
      picked = true;
    }
  }
  if (!picked) return false;
  for (const std::string& p : exclude_)
    if (ziplib::wildcard_match(p, name)) return false;
  return true;
}

std::vector<std::string> MemberSelection::unmatched() const {
  std::vector<std::string> out;
  // The include vectors share their indexes; the message shows the pattern as typed, backslashes
  // included.
  for (std::size_t i = 0; i < include_.size(); ++i)
    if (!include_matched_[i]) out.push_back(typed_include_[i]);
  return out;
}

bool report_unmatched_patterns(const MemberSelection& selection) {
  std::vector<std::string> missing = selection.unmatched();
  if (missing.empty()) return true;
  ziplib::standard_output_ok("pkunzip");
  for (const std::string& pattern : missing)
    std::fprintf(stderr, "pkunzip: no member matches -i %s\n",
                 ziplib::printable_text(pattern).c_str());
  return false;
}

}  // namespace pkunzip
