// The end of a run: every open file closed, output flushed, the process
// ended. A normal end exits with 0, or with exit_command_failed when the
// interpreter could not start a command it was given or a `rezip` failed:
// the screen shows the same either way, the exit code tells a script.
#ifndef VELDOR_SERVICES_RUN_END_H
#define VELDOR_SERVICES_RUN_END_H

namespace veldor {

struct Runtime;

constexpr int exit_command_failed = 1;

// Closes every open file; errors while closing are not reported here.
void close_all_files(Runtime& rt);

// Normal end of the run: nothing is printed (a line left open stays open).
[[noreturn]] void end_run(Runtime& rt);

// The common last step: flush and exit with `code`.
[[noreturn]] void leave(Runtime& rt, int code);

}  // namespace veldor

#endif
