/*
 * Checks the exact wording of the progress line and the limits of the millisecond setting. It
 * calls the two free functions with fixed byte counts and seconds, so no clock or terminal takes
 * part.
 */
#include "ziplib/io/progress_line.h"

#include <gtest/gtest.h>

namespace ziplib {
namespace {

// The totals lie on both sides of the unit changes. In the 514 MB case, 513 MB are left at 500
// kB/s, which takes 1026 s and shows as 17:06.
TEST(ProgressText, PercentThenRateAndTimeLeftOnceThereIsARate) {
  struct Case {
    const char* step;
    std::uint64_t done, total;
    double seconds;
    const char* text;
  } cases[] = {
      {"", 0, 1000, 0.0, "a.zip: 0%, 0.0 of 1.0 kB"},
      {"", 0, 1000, 5.0, "a.zip: 0%, 0.0 of 1.0 kB"},      // nothing done: no rate yet
      {"", 500, 1000, 0.05, "a.zip: 50%, 0.5 of 1.0 kB"},  // too soon for a rate
      {"", 37'000'000, 100'000'000, 3.0, "a.zip: 37%, 37 of 100 MB, 12 MB/s, 0:05 left"},
      {"checking", 81, 100, 1.0, "a.zip: checking 81%, 0.1 of 0.1 kB, 0.1 kB/s, 0:00 left"},
      {"", 1'000'000, 514'000'000, 2.0, "a.zip: 0%, 1 of 514 MB, 500 kB/s, 17:06 left"},
      {"", 1'500'000, 3'000'000, 1.0, "a.zip: 50%, 1.5 of 3.0 MB, 1.5 MB/s, 0:01 left"},
      {"", 40'000, 83'000, 1.0, "a.zip: 48%, 40 of 83 kB, 40 kB/s, 0:01 left"},
      {"", 1'000'000, 8'000'000'000, 1.0, "a.zip: 0%, 1 of 8000 MB, 1.0 MB/s, 2:13:19 left"},
      {"", 5'000'000'000, 5'000'000'000, 2.0, "a.zip: 100%, 5000 of 5000 MB, 2.5 GB/s"},
      {"", 12'600'000'000, 140'000'000'000, 1.0, "a.zip: 9%, 12.6 of 140.0 GB, 13 GB/s, 0:10 left"},
      {"", 200, 100, 1.0, "a.zip: 100%, 0.1 of 0.1 kB, 0.1 kB/s"},  // never past the total
      {"", 0, 0, 1.0, "a.zip: 0%"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(progress_text("a.zip", c.step, c.done, c.total, c.seconds), c.text);
}

TEST(ProgressText, ALongNameLosesItsStartAndTheLineStaysWithin79Characters) {
  // Longer than the whole line by itself, so the name has to be cut whatever the tail takes.
  const std::string name(200, 'n');
  const std::string text = progress_text(name + "END.zip", "checking", 1, 3, 1.0);
  EXPECT_LE(text.size(), 79u) << text;
  EXPECT_EQ(text.substr(0, 3), "...");
  // The end of the name must still meet the tail unbroken; 1 of 3 is rounded down to 33%.
  EXPECT_NE(text.find("END.zip: checking 33%"), std::string::npos) << text;
}

TEST(MillisecondsSetting, ANumberOrTheFallback) {
  using std::chrono::milliseconds;
  const milliseconds fallback(500);
  EXPECT_EQ(milliseconds_setting(nullptr, fallback), fallback);
  EXPECT_EQ(milliseconds_setting("", fallback), fallback);
  EXPECT_EQ(milliseconds_setting("0", fallback), milliseconds(0));
  EXPECT_EQ(milliseconds_setting("2000", fallback), milliseconds(2000));
  // " 5" is a value strtoll alone would accept, 3600001 is one past the limit, and the last one
  // does not fit in a long long.
  for (const char* bad : {"-1", "1s", "abc", " 5", "3600001", "99999999999999999999"})
    EXPECT_EQ(milliseconds_setting(bad, fallback), fallback) << bad;
}

}  // namespace
}  // namespace ziplib
