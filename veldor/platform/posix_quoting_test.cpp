/*
 * Runs tables of inputs through shell_word and shell_words and compares the quoted text with the
 * expected text byte for byte; no shell is started.
 */
#include "veldor/platform/posix_quoting.h"

#include <gtest/gtest.h>

namespace veldor::posix {
namespace {

TEST(PosixQuoting, ShellWordQuotesOnlyWhereNeeded) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"TEST", "TEST"},   {"A._-+=,:@%/Z9", "A._-+=,:@%/Z9"},
      {"A B", "'A B'"},   {"IT'S", "'IT'\\''S'"},
      {"A;RM", "'A;RM'"}, {"$(X)", "'$(X)'"},
      {"`X`", "'`X`'"},   {"A\nB", "'A\nB'"},
      {"*", "'*'"},       {"\xe4", "'\xe4'"},
  };
  // A lone * comes out quoted here, though shell_words leaves it bare: shell_word makes the plain
  // test with wildcards off.
  for (const Case& c : cases) EXPECT_EQ(shell_word(c.in), c.out) << c.in;
}

TEST(PosixQuoting, ShellWordsQuoteEachWordThatNeedsItAndKeepTheBlanks) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"", ""},
      {"*", "*"},
      {"A*.ZIP B?.ZIP \tC", "A*.ZIP B?.ZIP \tC"},
      {"A;B C", "'A;B' C"},
      {";$0 B;.ZIP B", "';$0' 'B;.ZIP' B"},
      {"\tX|Y  Z ", "\t'X|Y'  Z "},
      {"IT'S", "'IT'\\''S'"},
      {"A\nB C", "'A\nB' C"},
      {"$(X) `Y` ~ A&", "'$(X)' '`Y`' '~' 'A&'"},
      {"[AB]* {A,B}", "'[AB]*' '{A,B}'"},
      {"\"A B\"", "'\"A' 'B\"'"},
      {"-V A=B", "-V A=B"},
      {"\xe4.ZIP", "'\xe4.ZIP'"},
  };
  // Quotes go round the whole run: "A;B C" splits at the space, A;B fails the plain test and C
  // passes.
  for (const Case& c : cases) EXPECT_EQ(shell_words(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace veldor::posix
