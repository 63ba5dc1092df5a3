#include "veldor/services/run_end.h"

#include <cstdlib>

#include "veldor/services/runtime.h"

namespace veldor {

void close_all_files(Runtime& rt) { rt.files.close_all(); }

void end_run(Runtime& rt) {
  close_all_files(rt);
  leave(rt, rt.command_failed ? exit_command_failed : 0);
}

void leave(Runtime& rt, int code) {
  rt.platform.flush();
  rt.platform.exit(code);
  std::abort();  // a platform's exit does not come back
}

}  // namespace veldor
