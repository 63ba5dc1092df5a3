// The exit status of a command the tests ran through the command interpreter
// (std::system, pclose): how the result encodes it differs between systems.
#pragma once

namespace ziplib::testing {

// The command's exit status, or -1 when it did not end normally (a signal).
int exit_status(int system_result);

}  // namespace ziplib::testing
