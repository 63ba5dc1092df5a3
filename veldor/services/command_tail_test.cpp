/*
 * Feeds argument lists through a fake platform and compares the tail that comes out, twice per
 * case to show that a call uses nothing up.
 */
#include "veldor/services/command_tail.h"

#include <gtest/gtest.h>

#include "veldor/services/runtime.h"
#include "veldor/tests/fake_platform.h"

namespace veldor {
namespace {

TEST(CommandTail, Normalisation) {
  struct Case {
    std::vector<std::string> args;
    std::string tail;
  } cases[] = {
      {{}, ""},
      {{"   "}, ""},
      {{"", ""}, ""},  // the joining space is a leading space, skipped
      {{"*"}, "*"},
      {{"a*.zip"}, "A*.ZIP"},
      {{"one", "two"}, "ONE TWO"},
      {{"  lead", "trail  "}, "LEAD TRAIL  "},
      {{"\tTab"}, "\tTAB"},
      {{"cut\rhere"}, "CUT"},
      {{"\xe4\xf6z"}, "\xe4\xf6Z"},
      {{"x", "  y"}, "X   Y"},
      {{"~!@#$%^&()_+{}"}, "~!@#$%^&()_+{}"},
  };
  for (const auto& c : cases) {
    testing::FakePlatform p;
    p.args = c.args;
    Runtime rt(p);
    EXPECT_EQ(command_tail(rt), c.tail);
    EXPECT_EQ(command_tail(rt), c.tail) << "a second call gives the same text";
  }
  // The length is given because a plain literal would stop at the NUL, and the cut there would go
  // untested.
  EXPECT_EQ(normalise_tail(std::string("ab\0cd", 5)), "AB");
}

}  // namespace
}  // namespace veldor
