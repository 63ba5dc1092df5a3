// Arbitrary bytes as the listing file, through the reader, the scanner and
// the recompression pass, in-process over the in-memory platform. The first
// byte picks how many bytes each read returns (1 to 256, or whole blocks),
// so that every rule meets block boundaries; the rest is the listing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "veldor/driver/listing_scanner.h"
#include "veldor/driver/recompression_pass.h"
#include "veldor/services/runtime.h"
#include "veldor/tests/fake_platform.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  veldor::testing::FakePlatform platform;
  platform.read_step = data[0] == 0 ? 512 : data[0];
  platform.files[veldor::listing_file_name] =
      std::string(reinterpret_cast<const char*>(data + 1), size - 1);
  veldor::Runtime rt(platform);
  veldor::ScannerState state;
  int code = -1;
  try {
    veldor::scan_listing(rt, state);
    veldor::recompression_pass(rt, state);
  } catch (const veldor::testing::ExitCalled& e) {
    code = e.code;
  }
  // A run always ends: normally, or with one of the reader's errors.
  if (code != 0 && code != 5 && code != 62) std::abort();
  if (state.candidate_count() != state.candidates.size()) std::abort();
  for (const std::string& name : state.candidates)
    if (name.size() > 8) std::abort();
  if (state.item_text.size() > 32767) std::abort();
  for (const auto& run : platform.runs)
    if (run.second.compare(0, 6, "rezip ") != 0 || run.second.size() > 124) std::abort();
  return 0;
}
