#include "ziplib/common/ascii.h"

#include <gtest/gtest.h>

#include <string>

namespace ziplib {
namespace {

// Only A-Z and a-z change: the characters next to them in ASCII, and the
// bytes of UTF-8 and code page 437 letters, stay as they are.
TEST(Ascii, OnlyAsciiLettersHaveACase) {
  for (int b = 0; b < 256; ++b) {
    const char c = static_cast<char>(b);
    const bool lower = b >= 'a' && b <= 'z';
    EXPECT_EQ(ascii_upper(c), lower ? static_cast<char>(b - 32) : c) << b;
    EXPECT_EQ(is_ascii_letter(c), lower || (b >= 'A' && b <= 'Z')) << b;
    EXPECT_EQ(is_ascii_letter_or_digit(c), is_ascii_letter(c) || (b >= '0' && b <= '9')) << b;
  }
  EXPECT_EQ(ascii_uppercased("a.Zip \xC3\xA4{`@[}"), "A.ZIP \xC3\xA4{`@[}");
}

TEST(Ascii, EqualAndEndsWithIgnoringCase) {
  EXPECT_TRUE(equal_ignoring_case("Con", "CON"));
  EXPECT_TRUE(equal_ignoring_case("", ""));
  EXPECT_FALSE(equal_ignoring_case("CON", "CONIN$"));
  EXPECT_FALSE(equal_ignoring_case("@", "`"));  // 0x40 and 0x60: one bit apart, no letters
  EXPECT_FALSE(equal_ignoring_case("\xC3\xA4", "\xC3\x84"));
  EXPECT_TRUE(ends_with_ignoring_case("backup.Zip", ".ZIP"));
  EXPECT_TRUE(ends_with_ignoring_case(".zip", ".ZIP"));
  EXPECT_FALSE(ends_with_ignoring_case("zip", ".ZIP"));
  EXPECT_FALSE(ends_with_ignoring_case("a.zipx", ".ZIP"));
  EXPECT_TRUE(ends_with_ignoring_case("anything", ""));
}

}  // namespace
}  // namespace ziplib
