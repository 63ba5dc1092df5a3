// Which members -t and extraction handle: -i PATTERN picks members, -x
// PATTERN leaves them out (each may be given several times).
//
// A pattern is matched against the member's full name inside the archive
// ("docs/readme.txt"), as messages show it, with DOS wildcards: '*' any run
// of characters ('/' included), '?' any one, ASCII letters without regard to
// case. A backslash, which DOS zippers wrote between folders, counts as '/'
// in both. Without -i every member is picked; -x wins over -i.
#pragma once

#include <string>
#include <vector>

#include "ziplib/container/central_directory.h"

namespace pkunzip {

class MemberSelection {
 public:
  MemberSelection(const std::vector<std::string>& include, const std::vector<std::string>& exclude);

  // True when the member is to be handled. Remembers which -i patterns
  // matched some member.
  bool picks(const ziplib::ZipEntry& entry);
  bool picks_name(const std::string& name);

  // The -i patterns that matched no member so far, in command-line order.
  std::vector<std::string> unmatched() const;

 private:
  std::vector<std::string> typed_include_;  // as given, for messages
  std::vector<std::string> include_, exclude_;
  std::vector<bool> include_matched_;
};

// At the end of a run: one line on standard error for each -i pattern that
// matched no member of any archive. False when there was one.
bool report_unmatched_patterns(const MemberSelection& selection);

}  // namespace pkunzip
