/*
 * Unpacks a wait status, testing first for -1, which is no status.
 */
#include <sys/wait.h>

#include "ziplib/test_support/exit_status.h"

namespace ziplib::testing {

int exit_status(int system_result) {
  if (system_result == -1 || !WIFEXITED(system_result)) return -1;
  return WEXITSTATUS(system_result);
}

}  // namespace ziplib::testing
