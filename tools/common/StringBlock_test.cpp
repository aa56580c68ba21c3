/*
 * Composes a block and parses it back whole, cut inside its last text, and cut right after its
 * first entry.
 */
#include "tools/common/StringBlock.h"

#include <gtest/gtest.h>

TEST(StringBlock, RoundTripAndTruncation) {
  StringBlock b;
  b[0] = u"GoudyBookletter|Goudy Bookletter 1911";
  b[4] = u"Não foi possível";
  b[15] = u"last";
  const std::string bytes = composeStringBlock(b);
  StringBlock back;
  ASSERT_TRUE(parseStringBlock(bytes, back));
  EXPECT_EQ(back, b);
  EXPECT_FALSE(parseStringBlock(bytes.substr(0, bytes.size() - 1), back));
  // Resource compilers may store fewer than 16 entries: the rest are empty.
  ASSERT_TRUE(parseStringBlock(bytes.substr(0, 2 + 2 * b[0].size()), back));
  EXPECT_EQ(back[0], b[0]);
  EXPECT_TRUE(back[4].empty());
  EXPECT_EQ(stringBlockOf(0), 1);
  // 100 / 16 is 6 and blocks count from 1, so id 100 is in block 7.
  EXPECT_EQ(stringBlockOf(100), 7);
  EXPECT_EQ(stringBlockOf(112), 8);
}
