#include "rezip/settings.h"

#include <gtest/gtest.h>

#include "ziplib/codecs/implode_encoder.h"
#include "ziplib/common/memory_budget.h"
#include "ziplib/recompress/recompress.h"

namespace rezip {
namespace {

using ziplib::kRecompressDeflate;
using ziplib::kRecompressImplode;

TEST(Settings, MethodsAreACommaListOfImplodeAndDeflate) {
  struct Case {
    const char* text;
    unsigned methods;  // 0: refused
  } cases[] = {{"implode", kRecompressImplode},
               {"deflate", kRecompressDeflate},
               {"implode,deflate", kRecompressImplode | kRecompressDeflate},
               {"deflate,implode", kRecompressImplode | kRecompressDeflate},
               {"", 0},
               {"deflate,", 0},
               {",implode", 0},
               {"implode,implode", 0},
               {"Deflate", kRecompressDeflate},
               {"IMPLODE,deflate", kRecompressImplode | kRecompressDeflate},
               {"deflate,DEFLATE", 0},
               {"lzma", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    unsigned methods = 99;
    std::string error;
    bool ok = parse_methods(c.text, &methods, &error);
    EXPECT_EQ(ok, c.methods != 0) << error;
    if (ok) {
      EXPECT_EQ(methods, c.methods);
    } else {
      EXPECT_FALSE(error.empty());
    }
  }
}

TEST(Settings, TheMemoryBudgetIsInMebibytes) {
  using ziplib::kDefaultMemoryBudget;
  struct Case {
    const char* value;  // nullptr: REZIP_MEMORY_MB is not set
    std::uint64_t bytes;
  };
  const Case cases[] = {
      {nullptr, kDefaultMemoryBudget}, {"", kDefaultMemoryBudget},
      {"64", std::uint64_t{64} << 20}, {"1", std::uint64_t{1} << 20},
      {"0", kDefaultMemoryBudget},     {"12x", kDefaultMemoryBudget},
      {"-5", kDefaultMemoryBudget},    {"99999999999999999999", kDefaultMemoryBudget}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    EXPECT_EQ(memory_budget_from(c.value), c.bytes);
  }
}

// REZIP_DRY_RUN: unset, empty and "0" leave runs as they are; any other
// value makes every run a dry run (a caller who set it meant it).
TEST(Settings, DryRunFromTheEnvironmentIsOnForAnyValueButEmptyOrZero) {
  EXPECT_FALSE(dry_run_from(nullptr));
  EXPECT_FALSE(dry_run_from(""));
  EXPECT_FALSE(dry_run_from("0"));
  for (const char* on : {"1", "yes", "true", "00", "no", " "}) EXPECT_TRUE(dry_run_from(on)) << on;
}

// REZIP_LEVEL=9 asks for the encoder's greatest effort; any other value
// leaves the default rather than guessing what it meant.
TEST(Settings, ImplodeLevelFromTheEnvironmentIsNineOnlyForNine) {
  EXPECT_EQ(implode_level_from("9"), ziplib::kImplodeLevelMax);
  for (const char* other :
       {static_cast<const char*>(nullptr), "", "0", "1", "8", "09", " 9", "9 ", "10", "max"})
    EXPECT_EQ(implode_level_from(other), 0u) << (other ? other : "(unset)");
}

}  // namespace
}  // namespace rezip
