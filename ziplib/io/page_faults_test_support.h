// What the huge-page tests measure: the page faults of this process, and
// the huge pages the kernel could not find (it falls back to ordinary ones
// then, and a test that counts faults has nothing to say).
#pragma once

#include <sys/resource.h>

#include <fstream>
#include <sstream>
#include <string>

namespace ziplib::testing {

inline long minor_faults() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

inline std::string read_text(const char* path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

inline long huge_page_fallbacks() {
  std::istringstream vmstat(read_text("/proc/vmstat"));
  std::string name;
  long value = 0;
  while (vmstat >> name >> value)
    if (name == "thp_fault_fallback") return value;
  return 0;
}

}  // namespace ziplib::testing
