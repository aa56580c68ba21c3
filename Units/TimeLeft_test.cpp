/*
 * Feeds TimeLeft made-up samples, so no test waits for a clock, and checks when it shows a figure
 * and how quickly that follows the speed.
 */
#include "Units/TimeLeft.h"

#include <gtest/gtest.h>

TEST(TimeLeft, HiddenUntilAFewSecondsWereWatched) {
  TimeLeft t;
  EXPECT_FALSE(t.secondsFor(1000));
  t.sample(1000, 1.0);
  t.sample(1000, 1.0);
  EXPECT_FALSE(t.secondsFor(1000));
  t.sample(1000, 1.0);
  // The third second reaches the threshold: 10,000 bytes at 1,000 per second.
  EXPECT_EQ(t.secondsFor(10000), 10);
  EXPECT_FALSE(t.secondsFor(0));  // nothing left: nothing to say
}

TEST(TimeLeft, OneOddSecondMovesTheFigureLittle) {
  // A minute left at 1 MB/s; then one second with nothing, or with twice the bytes.
  const struct {
    int64_t oddSecond;
    // An odd second weighs 1 - exp(-1/5), about 0.18: the rate falls to 0.82 MB/s (74 s) or rises
    // to 1.18 MB/s (51 s).
    int64_t low, high;
  } cases[] = {{0, 61, 75}, {2000000, 50, 59}};
  for (const auto& c : cases) {
    TimeLeft t;
    for (int i = 0; i < 10; ++i) t.sample(1000000, 1.0);
    ASSERT_EQ(t.secondsFor(60000000), 60);
    t.sample(c.oddSecond, 1.0);
    EXPECT_GE(*t.secondsFor(60000000), c.low) << c.oddSecond;
    EXPECT_LE(*t.secondsFor(60000000), c.high) << c.oddSecond;
  }
}

TEST(TimeLeft, FollowsALastingChangeWithinSeconds) {
  TimeLeft t;
  for (int i = 0; i < 10; ++i) t.sample(1000000, 1.0);
  for (int i = 0; i < 15; ++i) t.sample(250000, 1.0);  // the player set a limit
  // After 15 s about 5% of the old rate's excess is left: 287 KB/s, which gives 88 s.
  EXPECT_NEAR(static_cast<double>(*t.secondsFor(25000000)), 100.0, 15.0);
}

TEST(TimeLeft, RestartForgetsTheOldRate) {
  TimeLeft t;
  for (int i = 0; i < 5; ++i) t.sample(1000000, 1.0);
  t.restart();
  EXPECT_FALSE(t.secondsFor(1000));
  for (int i = 0; i < 3; ++i) t.sample(100, 1.0);
  EXPECT_EQ(t.secondsFor(1000), 10);
}

TEST(TimeLeft, ALineThatNearlyStoppedShowsNoFigure) {
  TimeLeft t;
  // A rate of exactly 1 passes the minimum, so it is the 100-hour cap that hides this figure.
  for (int i = 0; i < 5; ++i) t.sample(1, 1.0);
  EXPECT_FALSE(t.secondsFor(int64_t{1} << 40));
}

TEST(FormatDuration, ReadsInTheLargestUsefulUnits) {
  const struct {
    int64_t seconds;
    const char* text;
  } cases[] = {{0, "0 s"},          {45, "45 s"},           {60, "1 min 00 s"},
               {185, "3 min 05 s"}, {3599, "59 min 59 s"}, {3600, "1 h 00 min"},
               {7620, "2 h 07 min"}, {360000, "100 h 00 min"}};
  for (const auto& c : cases) EXPECT_EQ(formatDuration(c.seconds), c.text) << c.seconds;
}
