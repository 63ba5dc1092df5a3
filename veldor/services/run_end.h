// The end of a run: every open file closed, output flushed, the process
// ended. A normal end exits with 0.
#ifndef VELDOR_SERVICES_RUN_END_H
#define VELDOR_SERVICES_RUN_END_H

namespace veldor {

struct Runtime;

// Closes every open file; errors while closing are not reported here.
void close_all_files(Runtime& rt);

// Normal end of the run: nothing is printed (a line left open stays open).
[[noreturn]] void end_run(Runtime& rt);

// The common last step: flush and exit with `code`.
[[noreturn]] void leave(Runtime& rt, int code);

}  // namespace veldor

#endif
