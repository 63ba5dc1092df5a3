// How many members pkunzip decodes at once, and the memory their decoders
// share, from the environment: PKUNZIP_THREADS=N (default: one thread per
// core) and PKUNZIP_MEMORY_MB=N (default 512), read by the same rules as
// rezip's REZIP_THREADS and REZIP_MEMORY_MB.
#pragma once

#include <cstdint>

namespace pkunzip {

struct DecodeSettings {
  unsigned threads = 1;
  std::uint64_t memory_budget = 0;  // bytes
};

DecodeSettings decode_settings_from_environment();

}  // namespace pkunzip
