// Small helpers shared by the in-process tests.
#ifndef VELDOR_TESTS_TEST_SUPPORT_H
#define VELDOR_TESTS_TEST_SUPPORT_H

#include <functional>
#include <string>

#include "veldor/tests/fake_platform.h"

namespace veldor::testing {

// Runs `body` and returns the exit code it ended the run with, or -1 when
// it returned without ending the run.
inline int exit_code_of(const std::function<void()>& body) {
  try {
    body();
  } catch (const ExitCalled& e) {
    return e.code;
  }
  return -1;
}

}  // namespace veldor::testing

#endif
