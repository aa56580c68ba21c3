#include <gtest/gtest.h>
#include <windows.h>

#include "window/Background.h"

// The rounding must be the system's own MulDiv for every colour and alpha value.
TEST(BackgroundWin32, MatchesMulDivForAllValues) {
  int mismatches = 0;
  for (int c = 0; c < 256; ++c) {
    for (int a = 0; a < 256; ++a) {
      if (mulDiv255(c, a) != MulDiv(c, a, 255)) ++mismatches;
    }
  }
  EXPECT_EQ(mismatches, 0);
}
