// On Windows std::system and _pclose return the command's exit code itself,
// or -1 when the interpreter could not be started.
#include "ziplib/test_support/exit_status.h"

namespace ziplib::testing {

int exit_status(int system_result) { return system_result; }

}  // namespace ziplib::testing
