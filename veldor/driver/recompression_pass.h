// The recompression pass: reports how many archives need recompression,
// runs `rezip NAME*` once for each, deletes the listing file and ends the
// run (with exit code 1 when any rezip failed).
#ifndef VELDOR_DRIVER_RECOMPRESSION_PASS_H
#define VELDOR_DRIVER_RECOMPRESSION_PASS_H

#include <string_view>

#include "veldor/services/shell_runner.h"

namespace veldor {

struct Runtime;
struct ScannerState;

// "rezip NAME*", the name quoted for the interpreter where it needs it.
CommandLine rezip_command(Runtime& rt, std::string_view name);

[[noreturn]] void recompression_pass(Runtime& rt, const ScannerState& state);

}  // namespace veldor

#endif
