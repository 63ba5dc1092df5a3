#include "ziplib/common/dos_names.h"

#include <gtest/gtest.h>

#include <string_view>

namespace ziplib {
namespace {

TEST(DosNames, TheCharactersOfPlainAndForbiddenNames) {
  constexpr std::string_view kPlainMarks = "_-~";
  constexpr std::string_view kForbidden = "\"+,:;<=>[]|*?";
  for (int b = 0; b < 256; ++b) {
    const char c = static_cast<char>(b);
    const bool alnum = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9');
    EXPECT_EQ(is_plain_dos_name_char(c), alnum || kPlainMarks.find(c) != std::string_view::npos)
        << b;
    EXPECT_EQ(is_forbidden_dos_name_char(c),
              b < 0x20 || (b != 0 && kForbidden.find(c) != std::string_view::npos))
        << b;
  }
  // What a name may hold although it is not plain: a space, a dot, a
  // second dot, DEL, bytes above 0x7F.
  for (char c : {' ', '.', '!', '\x7F', '\x80', '\xFF'})
    EXPECT_FALSE(is_forbidden_dos_name_char(c));
}

}  // namespace
}  // namespace ziplib
