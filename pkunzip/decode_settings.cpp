/*
 * Reads the environment afresh on each call, caching nothing, and leaves parsing both values to
 * ziplib.
 */
#include "pkunzip/decode_settings.h"

#include <cstdlib>

#include "ziplib/common/memory_budget.h"
#include "ziplib/common/parallel.h"

namespace pkunzip {

DecodeSettings decode_settings_from_environment() {
  DecodeSettings settings;
  // getenv returns null for an unset variable, so both parsers are handed null then.
  settings.threads = ziplib::thread_count_from(std::getenv("PKUNZIP_THREADS"));
  settings.memory_budget = ziplib::memory_budget_from(std::getenv("PKUNZIP_MEMORY_MB"));
  return settings;
}

}  // namespace pkunzip
