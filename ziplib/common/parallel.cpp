#include "ziplib/common/parallel.h"

#include <cstdlib>

namespace ziplib {

unsigned thread_count_from(const char* text) {
  if (text == nullptr || *text == '\0') return hardware_threads();
  char* end = nullptr;
  unsigned long n = std::strtoul(text, &end, 10);
  // More than 1024 (or a negative number, which wraps) is a mistake, not a
  // machine: one per core then too.
  if (*end != '\0' || n == 0 || n > 1024) return hardware_threads();
  return static_cast<unsigned>(n);
}

}  // namespace ziplib
