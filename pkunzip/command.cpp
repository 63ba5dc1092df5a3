#include "pkunzip/command.h"

#include <cstdio>

#include "pkunzip/list_command.h"
#include "ziplib/io/archive_spec.h"

namespace pkunzip {

bool for_each_archive(const std::vector<std::string>& specs,
                      const std::function<bool(const ziplib::SpecMatch&)>& visit) {
  bool all_ok = true;
  for (const std::string& spec : specs) {
    ziplib::SpecExpansion found = ziplib::expand_archive_spec(spec);
    if (!found.ok()) {
      std::fflush(stdout);  // keep what was printed so far before the message
      std::fprintf(stderr, "pkunzip: %s\n", sanitize(found.error, false).c_str());
      all_ok = false;
      continue;
    }
    for (const ziplib::SpecMatch& match : found.matches) {
      if (!visit(match)) all_ok = false;
    }
  }
  return all_ok;
}

}  // namespace pkunzip
