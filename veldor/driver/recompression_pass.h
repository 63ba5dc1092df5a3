// The recompression pass: reports how many archives need recompression,
// runs `rezip NAME*` once for each, deletes the listing file and ends the
// run.
#ifndef VELDOR_DRIVER_RECOMPRESSION_PASS_H
#define VELDOR_DRIVER_RECOMPRESSION_PASS_H

#include <string>
#include <string_view>

namespace veldor {

struct Runtime;
struct ScannerState;

// "rezip NAME*", the name quoted for the interpreter where it needs it.
std::string rezip_command(std::string_view name);

[[noreturn]] void recompression_pass(Runtime& rt, const ScannerState& state);

}  // namespace veldor

#endif
