// The amounts the tools print, at the unit boundaries where rounding could pick the wrong unit.
#include "tools/common/Amounts.h"

#include <gtest/gtest.h>

namespace {

// Neighbours such as 999949 and 999950 stand on either side of a unit change, so a unit chosen
// from the unrounded value would fail here.
TEST(Amounts, BytesTakeTheUnitOfTheirRoundedValue) {
  const struct {
    int64_t bytes;
    const char* text;
  } cases[] = {
      {0, "0 B"},         {999, "999 B"},        {1000, "1.0 KB"},       {999949, "999.9 KB"},
      {999950, "1.0 MB"}, {12345678, "12.3 MB"}, {999950000, "1.00 GB"}, {21474836480, "21.47 GB"},
  };
  for (const auto& c : cases) EXPECT_EQ(formatBytes(c.bytes), c.text) << c.bytes;
  EXPECT_EQ(formatRate(7654321.0), "7.7 MB/s");
}

// 9.96, 59.6 and 3599.6 each round up into the next, shorter form; -1 checks that negative
// durations print as zero.
TEST(Amounts, DurationsShortenAsTheyGrow) {
  const struct {
    double seconds;
    const char* text;
  } cases[] = {
      {-1, "0.0 s"},        {0.44, "0.4 s"},     {9.94, "9.9 s"},        {9.96, "10 s"},
      {59.6, "1 min 00 s"}, {185, "3 min 05 s"}, {3599.6, "1 h 00 min"}, {7620, "2 h 07 min"},
  };
  for (const auto& c : cases) EXPECT_EQ(formatDuration(c.seconds), c.text) << c.seconds;
}

}  // namespace
