/*
 * Checks the exact quoted spelling against tables, without starting cmd.exe: a single argument has
 * its wildcards quoted too, while in a tail each word between blanks is quoted on its own and
 * wildcards alone need no quotes.
 */
#include "veldor/platform/cmd_quoting.h"

#include <gtest/gtest.h>

namespace veldor::cmd {
namespace {

// In A\%B the backslash lands before the quote that closes the stretch ahead of %, so it is
// doubled: "A\\"%"B", and then each quote gets a caret.
TEST(CmdQuoting, CmdWordQuotesOnlyWhereNeeded) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"TEST", "TEST"},
      {"A._-+=,:@/\\Z9", "A._-+=,:@/\\Z9"},
      {"A B", "^\"A B^\""},
      {"A&B", "^\"A^&B^\""},
      {"A|B<C>D", "^\"A^|B^<C^>D^\""},
      {"A%B", "^\"A^\"%^\"B^\""},
      {"A\\%B", "^\"A\\\\^\"%^\"B^\""},
      {"^(1)!", "^\"^^^(1^)^!^\""},
      {"%PATH%", "^\"^\"%^\"PATH^\"%^\"^\""},
      {"SAY \"HI\"", "^\"SAY \\^\"HI\\^\"^\""},
      {"A\\\"B", "^\"A\\\\\\^\"B^\""},
      {"DIR\\", "DIR\\"},
      {"A B\\", "^\"A B\\\\^\""},
      {"A\\B C", "^\"A\\B C^\""},
      {"*", "^\"*^\""},
      {"A\nB\rC", "^\"A^|B^|C^\""},
      {"\xc3\xa4", "^\"\xc3\xa4^\""},
      {"", "^\"^\""},
  };
  for (const Case& c : cases) EXPECT_EQ(cmd_word(c.in), c.out) << c.in;
}

// A double quote in the input groups nothing: "A B" is two words here, "A and B".
TEST(CmdQuoting, CmdWordsQuoteEachWordThatNeedsItAndKeepTheBlanks) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"", ""},
      {"*", "*"},
      {"A*.ZIP B?.ZIP \tC", "A*.ZIP B?.ZIP \tC"},
      {"A&B C", "^\"A^&B^\" C"},
      {"\tX|Y  Z ", "\t^\"X^|Y^\"  Z "},
      {"%PATH% !X!", "^\"^\"%^\"PATH^\"%^\"^\" ^\"^!X^!^\""},
      {"(1).ZIP", "^\"^(1^).ZIP^\""},
      {"\"A B\"", "^\"\\^\"A^\" ^\"B\\^\"^\""},
      {"-V A=B", "-V A=B"},
  };
  for (const Case& c : cases) EXPECT_EQ(cmd_words(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace veldor::cmd
