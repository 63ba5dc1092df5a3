// Asking the user whether an existing file is to be replaced, as Info-ZIP
// unzip asks:
//
//   replace NAME? [y]es, [n]o, [A]ll, [N]one, [r]ename:
//
// "A" answers yes and "N" no for every later file of the run; "r" asks for
// a new name (which the extractor checks as it checks a member's name).
// The question goes to the user's own terminal and the answer comes from
// it, never from standard input, which may be carrying something else. The
// end of input there means no, for this file and every later one; an
// answer that is none of these is asked again.
#pragma once

#include <string>

#include "ziplib/extract/extractor.h"

namespace pkunzip {

class ReplacePrompt {
 public:
  // Without `may_rename` the question offers no [r]ename.
  ziplib::ReplaceAnswer ask(const std::string& path, bool may_rename);

 private:
  enum class Standing { ask, all, none };
  Standing standing_ = Standing::ask;
};

}  // namespace pkunzip
