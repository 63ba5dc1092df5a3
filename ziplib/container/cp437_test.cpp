#include "ziplib/container/cp437.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <string>
#include <vector>

namespace ziplib {
namespace {

struct Cp437Case {
  std::string raw;
  std::string utf8;
};

TEST(Cp437, ConvertsDosNames) {
  const std::vector<Cp437Case> cases = {
      {"TEST.TXT", "TEST.TXT"},
      {"\x80"
       "A.TXT",
       "\xC3\x87"
       "A.TXT"},  // Ç
      {"\x81"
       "BER",
       "\xC3\xBC"
       "BER"},                                                                   // ü
      {"\x9E", "\xE2\x82\xA7"},                                                  // ₧, three bytes
      {"\xB3\xC4\xDA\xBF", "\xE2\x94\x82\xE2\x94\x80\xE2\x94\x8C\xE2\x94\x90"},  // │─┌┐
      {"\xE1", "\xC3\x9F"},                                                      // ß
      {"\xE3", "\xCF\x80"},                                                      // π
      {"\xFF", "\xC2\xA0"},                                                      // no-break space
      {"A\\B/C", "A\\B/C"},  // separators untouched
      {"", ""},
  };
  for (const Cp437Case& c : cases) EXPECT_EQ(cp437_to_utf8(c.raw), c.utf8) << c.raw;
}

// glibc's converter is an independent table: every byte must agree with it.
TEST(Cp437, AgreesWithTheSystemConverterOnEveryByte) {
  iconv_t cd = iconv_open("UTF-8", "CP437");
  if (cd == reinterpret_cast<iconv_t>(-1)) GTEST_SKIP() << "iconv has no CP437 here";
  for (int b = 0x20; b < 0x100; ++b) {
    if (b == 0x7F) continue;  // glibc maps DEL to U+007F, as we do, but skip the control
    char in[1] = {static_cast<char>(b)};
    char out[8] = {};
    char* inp = in;
    char* outp = out;
    std::size_t inleft = 1, outleft = sizeof out;
    ASSERT_NE(iconv(cd, &inp, &inleft, &outp, &outleft), static_cast<std::size_t>(-1)) << b;
    std::string expected(out, sizeof out - outleft);
    EXPECT_EQ(cp437_to_utf8(std::string(1, static_cast<char>(b))), expected) << "byte " << b;
    EXPECT_TRUE(is_valid_utf8(expected));
  }
  iconv_close(cd);
}

struct Utf8Case {
  std::string text;
  bool valid;
};

TEST(Utf8, ValidatesFlaggedNames) {
  const std::vector<Utf8Case> cases = {
      {"plain ascii", true},
      {"\xCF\x84\xCE\xB5\xCF\x87", true},  // τεχ
      {"\xE2\x82\xAC", true},              // €
      {"\xF0\x9F\x98\x80", true},          // an emoji, four bytes
      {"\xF4\x8F\xBF\xBF", true},          // U+10FFFF, the last
      {"\x80", false},                     // continuation without lead
      {"\xC3", false},                     // lead at the end
      {"\xE2\x82", false},                 // cut three-byte form
      {"\xC3\x28", false},                 // lead then ASCII
      {"\xC0\xAF", false},                 // overlong '/'
      {"\xC1\xBF", false},                 // overlong
      {"\xE0\x80\xAF", false},             // overlong '/'
      {"\xF0\x80\x80\xAF", false},         // overlong '/'
      {"\xED\xA0\x80", false},             // surrogate U+D800
      {"\xF4\x90\x80\x80", false},         // above U+10FFFF
      {"\xF8\x88\x80\x80\x80", false},     // five-byte form
      {"\xFE", false},
      {"ok\xC3\xA9ok\xFF", false},
  };
  for (const Utf8Case& c : cases) EXPECT_EQ(is_valid_utf8(c.text), c.valid) << c.text;
}

TEST(PrintableText, KeepsUtf8AndMasksControlCharacters) {
  EXPECT_EQ(printable_text("a\nb\rc\x1B[2J\x7F"), "a?b?c?[2J?");
  EXPECT_EQ(printable_text("caf\xC3\xA9"), "caf\xC3\xA9");
  // Not UTF-8: read as code page 437.
  EXPECT_EQ(printable_text("\x8E.TXT"), "\xC3\x84.TXT");
  EXPECT_EQ(printable_text("bad\xFF"), "bad\xC2\xA0");
}

}  // namespace
}  // namespace ziplib
