/*
 * Pins down both build modes of TOOLS_CHECK: with TOOLS_ASSERTS defined the condition runs and a
 * false one ends the process; without it the condition is never evaluated.
 */
#include "ziplib/common/check.h"

#include <gtest/gtest.h>

namespace {

TEST(Check, AHoldingConditionPassesAndIsEvaluatedOnlyWhenChecking) {
  int evaluated = 0;
  TOOLS_CHECK(++evaluated == 1);
#if defined(TOOLS_ASSERTS)
  EXPECT_EQ(evaluated, 1);
#else
  EXPECT_EQ(evaluated, 0) << "a release build must not evaluate the condition";
#endif
}

#if defined(TOOLS_ASSERTS) && GTEST_HAS_DEATH_TEST
TEST(CheckDeathTest, AFailingConditionEndsTheProcessNamingIt) {
  const int count = 3;
  EXPECT_DEATH(TOOLS_CHECK(count < 2), "invariant does not hold: count < 2");
}
#endif

}  // namespace
